// The blocking client against the scriptable loopback server: answers of
// every shape, misbehaving servers, the connection's life and sharing.
#include "clients/sync_client.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <map>
#include <thread>

#include "clients/errors.h"
#include "clients/fake_server.h"

namespace velmora::client {
namespace {

using testing::Column;
using testing::completeFrame;
using testing::dataFrame;
using testing::dataPayload;
using testing::errorFrame;
using testing::FakeReply;
using testing::FakeServer;
using testing::frame;
using testing::readyFrame;
using testing::rowsAnswer;

// A server that answers every query with the same reply.
FakeServer::Handler always(FakeReply reply) {
  // The reply is captured by value: the handler runs later on the server's thread, when this
  // function's parameter no longer exists.
  return [reply](const std::string&) { return reply; };
}

// The port is read from the server because it is usually an ephemeral one. The returned client has
// already connected, so a test that needs an unconnected client has to call newSyncClient itself.
std::shared_ptr<SyncClient> connectTo(const FakeServer& server) {
  ClientConfig config = defaultConfig();
  config.port = server.port();
  auto c = newSyncClient(config);
  c->connect();
  return c;
}

// Only E and types derived from it are caught. An exception of another type leaves the helper and
// fails the test, so the type is checked along with the text.
template <typename E>
std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  // This text stands for a call that returned normally, so such a call cannot match an expected
  // error message.
  return "<no failure>";
}

TEST(SyncClient, DefaultConfig) {
  ClientConfig c = defaultConfig();
  EXPECT_EQ(c.host, "127.0.0.1");
  EXPECT_EQ(c.port, 9472);
  EXPECT_EQ(c.database, "default");
  EXPECT_EQ(c.user, "admin");
  EXPECT_EQ(c.password, "");
}

TEST(SyncClient, AnswersOfEveryShape) {
  // Each key is the statement a test query sends, and its value is the whole answer. None of the
  // entries sets closeAfter, so a single connection can run through the full script, and bytes
  // left over from one answer would disturb the next.
  const std::map<std::string, FakeReply> script = {
      {"ready", {readyFrame()}},
      {"complete", {completeFrame(5)}},
      {"rows",
       {rowsAnswer({{"id", FieldKind::fkInt64}, {"name", FieldKind::fkString}},
                   {{WireValue::ofInt64(1), WireValue::ofString("one")},
                    {WireValue::ofInt64(-2), WireValue::null()}})}},
      {"rows then ready",
       {dataFrame({{"n", FieldKind::fkInt8}}, {{WireValue::ofInt8(7)}}) + readyFrame()}},
      {"rows then error",
       {dataFrame({{"n", FieldKind::fkInt8}}, {{WireValue::ofInt8(1)}}) +
        errorFrame(9, "ignored after data")}},
      {"rows then count", {dataFrame({{"n", FieldKind::fkBool}}, {}) + completeFrame(3)}},
      {"short error", {frame(0x84, Bytes("\0\0\0\x17", 4))}},
      {"meaningless kind", {frame(0x50, "whatever")}},
  };
  // The handler refers to script without copying it, which works because script is declared first
  // and so outlives the server. A statement sent here must be a key of the map, since at() throws
  // for others.
  FakeServer server([&](const std::string& q) { return script.at(q); });
  auto c = connectTo(server);

  QueryResult r = c->query("ready");
  EXPECT_TRUE(r.columns.empty());
  EXPECT_TRUE(r.rows.empty());
  EXPECT_EQ(r.rowCount, 0);
  EXPECT_EQ(r.affectedRows, 0);

  EXPECT_EQ(c->query("complete").affectedRows, 5);
  EXPECT_TRUE(c->query("complete").rows.empty());

  r = c->query("rows");
  EXPECT_EQ(r.columns, (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(r.columnTypes, (std::vector<std::string>{"fkInt64", "fkString"}));
  EXPECT_EQ(r.rows, (std::vector<std::vector<std::string>>{{"1", "one"}, {"-2", ""}}));
  EXPECT_EQ(r.rowCount, 2);
  EXPECT_EQ(r.affectedRows, 0);

  // The frame after the data frame is consumed, so the next query reads its
  // own answer.
  r = c->query("rows then ready");
  EXPECT_EQ(r.rows, (std::vector<std::vector<std::string>>{{"7"}}));
  EXPECT_EQ(r.affectedRows, 0);
  EXPECT_EQ(c->query("complete").affectedRows, 5);

  // Only a complete frame after the data counts; any other kind is dropped.
  r = c->query("rows then error");
  EXPECT_EQ(r.rows, (std::vector<std::vector<std::string>>{{"1"}}));
  EXPECT_EQ(r.affectedRows, 0);

  // The data frame has a column but no rows. The 3 comes from the complete frame alone, so
  // affectedRows and rowCount are independent of each other.
  r = c->query("rows then count");
  EXPECT_EQ(r.columnTypes, (std::vector<std::string>{"fkBool"}));
  EXPECT_EQ(r.rowCount, 0);
  EXPECT_EQ(r.affectedRows, 3);

  // The error payload has four bytes, enough for a code but not for a message length. The client
  // is expected to return an empty result here, whereas an error frame with a complete payload
  // throws.
  EXPECT_TRUE(c->query("short error").rows.empty());
  // Kind 0x50 is tolerated and gives an empty result, while kinds 0 and 138 in misbehaviours()
  // raise RangeError. The connection must survive this one, as the next check shows.
  EXPECT_EQ(c->query("meaningless kind").affectedRows, 0);
  EXPECT_TRUE(c->connected());
}

TEST(SyncClient, CellsOfEveryKindArriveAsText) {
  // Each pair holds a value and the text the client must return for it. Null becomes an empty
  // string, and bytes, arrays, objects and vectors appear only as a type name with their element
  // count.
  const std::vector<std::pair<WireValue, std::string>> cells = {
      {WireValue::null(), ""},
      {WireValue::ofBool(true), "true"},
      {WireValue::ofInt8(-5), "-5"},
      {WireValue::ofInt16(-300), "-300"},
      {WireValue::ofInt32(70000), "70000"},
      {WireValue::ofInt64(-9000000000), "-9000000000"},
      {WireValue::ofFloat32(0.1f), "0.1"},
      {WireValue::ofFloat64(1e20), "1e+20"},
      {WireValue::ofString("O'Brien"), "O'Brien"},
      {WireValue::ofBytes({1, 2}), "<bytes:2>"},
      {WireValue::ofArray({WireValue::null()}), "<array:1>"},
      {WireValue::ofObject({{"a", WireValue::null()}}), "<object:1>"},
      {WireValue::ofVector({1, 2, 3}), "<vector:3>"},
      {WireValue::ofJson("{}"), "{}"},
  };
  std::vector<Column> columns;
  std::vector<WireValue> row;
  std::vector<std::string> texts, kinds;
  for (const auto& [value, text] : cells) {
    // The name is built before the push, so columns.size() is the index of the new column: c0 for
    // the first, then c1 and so on.
    columns.push_back({"c" + std::to_string(columns.size()), value.kind()});
    row.push_back(value);
    texts.push_back(text);
    kinds.emplace_back(toString(value.kind()));
  }
  // The same row is sent twice. The second copy decodes correctly only if each cell of the first
  // consumed exactly its own bytes.
  FakeServer server(always({rowsAnswer(columns, {row, row})}));
  auto c = connectTo(server);
  QueryResult r = c->query("SELECT *");
  EXPECT_EQ(r.columnTypes, kinds);
  EXPECT_EQ(r.rows, (std::vector<std::vector<std::string>>{texts, texts}));
}

TEST(SyncClient, QueryFramesAreSentWithRequestIdZero) {
  FakeServer server(always({readyFrame()}));
  auto c = connectTo(server);
  c->query("SELECT 1");
  // An empty statement is still sent as a frame and answered; the client does not skip it.
  c->query("");
  auto frames = server.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].kind, 2u);
  EXPECT_EQ(frames[0].requestId, 0u);
  // The payload is a four-byte length of 8, the eight characters and a closing zero byte: 4 + 8 +
  // 1 = 13. The size is passed explicitly because the literal contains zero bytes and would
  // otherwise end at the first one.
  EXPECT_EQ(frames[0].payload, Bytes("\0\0\0\x08SELECT 1\0", 13));
  EXPECT_EQ(frames[1].queryText, "");
}

TEST(SyncClient, ErrorFramesKeepTheConnection) {
  // The return type is spelled out because a lambda cannot deduce one from braced lists.
  FakeServer server([](const std::string& q) -> FakeReply {
    if (q == "bad") return {errorFrame(23, "duplicate key")};
    if (q == "worse") return {errorFrame(4294967295u, "M")};
    return {completeFrame(1)};
  });
  auto c = connectTo(server);
  EXPECT_EQ(failureOf<IOError>([&] { c->query("bad"); }), "Error 23: duplicate key");
  // 4294967295 is the largest 32-bit code. It must be printed unsigned; a signed conversion would
  // show -1.
  EXPECT_EQ(failureOf<ServerError>([&] { c->query("worse"); }), "Error 4294967295: M");
  EXPECT_TRUE(c->connected());
  // This query gets its own answer only if the two error frames before it were read to their end.
  EXPECT_EQ(c->query("good").affectedRows, 1);
}

struct Misbehaviour {
  const char* name;
  FakeReply reply;
  std::string failure;  // the error's kind, "range", "index" or "closed"
};

// Builds a bare 12-byte header with request id 0. No payload is added, so a test can announce a
// length that the bytes behind it do not match.
Bytes header(uint32_t kind, uint32_t length) {
  Bytes h;
  writeUint32(h, kind);
  writeUint32(h, length);
  writeUint32(h, 0);
  return h;
}

// Each level is five bytes: the array kind 0x0A and a count of 1. The final zero byte is a null,
// the only element of the innermost array. Two levels therefore take 5 + 5 + 1 = 11 bytes.
Bytes nestedArrays(size_t levels) {
  Bytes out;
  for (size_t i = 0; i < levels; ++i) {
    out.push_back(0x0A);
    writeUint32(out, 1);
  }
  return out + Bytes(1, '\0');
}

std::vector<Misbehaviour> misbehaviours() {
  Bytes good = dataFrame({{"a", FieldKind::fkString}}, {{WireValue::ofString("abcdef")}});
  Bytes badValueKind = dataPayload({{"a", FieldKind::fkInt8}}, {{WireValue::ofInt8(1)}});
  // The payload ends with the cell, a kind byte followed by one byte of int8 data, so size - 2 is
  // the kind byte. 0x0E is 14, one above the highest valid kind, 13.
  badValueKind[badValueKind.size() - 2] = 0x0E;
  Bytes badColumnKind = dataPayload({{"a", FieldKind::fkInt8}}, {});
  // The column kind follows the column count (4 bytes), the name length (4) and the one-character
  // name (1), which puts it at offset 9.
  badColumnKind[4 + 4 + 1] = 0x0E;
  // Written by hand in the layout of a data payload: one column named "a" of array kind, then one
  // row, whose cell is nested 5000 levels deep.
  Bytes deep;
  writeUint32(deep, 1);
  writeString(deep, "a");
  deep.push_back(0x0A);
  writeUint32(deep, 1);
  deep += nestedArrays(5000) + completeFrame(0);
  // A row without columns takes up no bytes, so the payload's size puts no limit on the row count.
  // The client must refuse the count itself instead of building 4294967295 empty rows.
  Bytes manyEmptyRows;
  writeUint32(manyEmptyRows, 0);
  writeUint32(manyEmptyRows, 0xFFFFFFFF);
  // Most malformed frames are followed by a complete frame, so the failure comes from the bad
  // bytes and not from a missing next frame. For the excessive row count, substr(0, 10) keeps the
  // column count, name length, name and kind (4 + 4 + 1 + 1), and a count of 9 replaces the
  // original. The closing cases stop after 7 of the 12 header bytes, three bytes before the end of
  // the payload, after a whole data frame, after three bytes of a huge payload, and before any
  // answer.
  return {
      {"frame kind 0", {frame(0, "") + completeFrame(0)}, "range"},
      {"frame kind 138", {frame(138, "") + completeFrame(0)}, "range"},
      {"kind 138 after data", {dataFrame({}, {}) + frame(138, "")}, "range"},
      {"value kind 14", {frame(0x82, badValueKind) + completeFrame(0)}, "range"},
      {"column kind 14", {frame(0x82, badColumnKind) + completeFrame(0)}, "range"},
      {"deep nesting", {frame(0x82, deep) + completeFrame(0)}, "range"},
      {"rows without columns, huge count",
       {frame(0x82, manyEmptyRows) + completeFrame(0)},
       "range"},
      {"row count beyond the payload",
       {frame(0x82,
              dataPayload({{"a", FieldKind::fkInt8}}, {}).substr(0, 10) + Bytes("\0\0\0\x09", 4)) +
        completeFrame(0)},
       "index"},
      {"complete frame without count", {frame(0x83, "ab")}, "index"},
      {"error frame with a long message length",
       {frame(0x84, Bytes("\0\0\0\1\0\0\0\x50xy", 10))},
       "index"},
      {"closing in the header", {good.substr(0, 7), true}, "closed"},
      {"closing in the payload", {good.substr(0, good.size() - 3), true}, "closed"},
      {"closing before the frame after data", {good, true}, "closed"},
      {"huge length, then closing", {header(0x82, 0xFFFFFFF0) + "abc", true}, "closed"},
      {"closing without an answer", {"", true}, "closed"},
  };
}

TEST(SyncClient, MisbehavingServersFailTheQueryAndDropTheConnection) {
  for (const auto& m : misbehaviours()) {
    SCOPED_TRACE(m.name);
    // Every case needs its own server and client, because the failure ends the connection.
    FakeServer server(always(m.reply));
    auto c = connectTo(server);
    // Each handler compares the type it caught with the type the case names. An exception of yet
    // another type is not caught here and fails the test.
    try {
      c->query("SELECT 1");
      ADD_FAILURE() << "no failure";
    } catch (const RangeError&) {
      EXPECT_EQ(m.failure, "range");
    } catch (const IndexError&) {
      EXPECT_EQ(m.failure, "index");
    } catch (const IOError& e) {
      EXPECT_EQ(m.failure, "closed");
      EXPECT_STREQ(e.what(), "Connection closed");
    }
    // Nothing of the broken answer is read by the next query: the
    // connection is gone and the client says so.
    EXPECT_FALSE(c->connected());
    EXPECT_EQ(failureOf<IOError>([&] { c->query("SELECT 2"); }), "Not connected");
    // The second query must be refused on the client's side: the server has seen only the first
    // statement.
    EXPECT_EQ(server.queries(), std::vector<std::string>{"SELECT 1"});
  }
}

TEST(SyncClient, QueryBeforeConnectSendsNothing) {
  FakeServer server(always({readyFrame()}));
  ClientConfig config = defaultConfig();
  config.port = server.port();
  auto c = newSyncClient(config);
  // newSyncClient does not connect, and a query does not connect on demand either, as the accepted
  // count of zero confirms below.
  EXPECT_EQ(failureOf<IOError>([&] { c->query("SELECT 1"); }), "Not connected");
  c->close();  // never connected: nothing to send
  EXPECT_EQ(server.connectionsAccepted(), 0);
}

TEST(SyncClient, CloseSendsTheCloseFrameOnceAndEndsTheClient) {
  FakeServer server(always({completeFrame(0)}));
  auto c = connectTo(server);
  c->query("x");
  c->close();
  // No answer follows a close frame, so the test has to wait until the server's thread has read
  // it. The two frames are the query and the close.
  server.waitForFrames(2);
  Bytes all = server.receivedBytes();
  ASSERT_GE(all.size(), 12u);
  // A close frame has no payload, so it is exactly the 12 header bytes at the end of the stream.
  EXPECT_EQ(all.substr(all.size() - 12), buildMessage(MessageKind::mkClose, 0, ""));
  c->close();
  EXPECT_FALSE(c->connected());
  EXPECT_EQ(failureOf<IOError>([&] { c->query("y"); }), "Not connected");
  // Closing is final: connect does not revive the client, and fails with the same message as a
  // query.
  EXPECT_EQ(failureOf<IOError>([&] { c->connect(); }), "Not connected");
  // The count is still 2, so the second close, the query and the connect sent no frame.
  EXPECT_EQ(server.frames().size(), 2u);
}

TEST(SyncClient, ConnectFailures) {
  ClientConfig config = defaultConfig();
  {
    // A port that was just free: nothing listens there.
    FakeServer server(always({readyFrame()}));
    config.port = server.port();
  }
  auto refused = newSyncClient(config);
  EXPECT_THROW(refused->connect(), OSError);
  EXPECT_FALSE(refused->connected());

  // The last port, 9472 + 65536 = 75008, would become 9472 again if cut to 16 bits. The range must
  // therefore be checked on the wide value, before any narrowing.
  for (int64_t port : {int64_t{-1}, int64_t{65536}, int64_t{9472} + 65536}) {
    config.port = port;
    EXPECT_THROW(newSyncClient(config)->connect(), ValueError) << port;
  }
}

// A signal that arrives while connect waits (a timer of the host program)
// must not fail the connection: found by the client exchange fuzz target,
// whose driver's watchdog alarm interrupted connect now and then.
TEST(SyncClient, ConnectSurvivesInterruptingSignals) {
  // The server's thread starts with the alarm blocked, so only this thread is interrupted.
  sigset_t alarm, before;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &alarm, &before), 0);
  FakeServer server(always(FakeReply{rowsAnswer({{"x", FieldKind::fkInt64}}, {{WireValue::ofInt64(1)}})}));
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
  struct sigaction quiet {}, saved {};
  quiet.sa_handler = [](int) {};  // no SA_RESTART: interrupted calls fail with EINTR
  sigemptyset(&quiet.sa_mask);
  ASSERT_EQ(::sigaction(SIGALRM, &quiet, &saved), 0);
  // The timer first fires after 100 microseconds and then repeats at that interval; the zeroed
  // value switches it off. It has to be stopped before the saved handler is restored, because the
  // default action of SIGALRM ends the process.
  itimerval fast{{0, 100}, {0, 100}}, off{};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &fast, nullptr), 0);
  int failures = 0;
  std::string last;
  for (int i = 0; i < 6; ++i) {  // fewer than the server's listen backlog
    // Failures are counted instead of leaving the loop, so the timer and the signal handler are
    // always put back before the check.
    try {
      auto c = connectTo(server);
      c->close();
    } catch (const ClientError& e) {
      ++failures;
      last = e.what();
    }
  }
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &saved, nullptr);
  EXPECT_EQ(failures, 0) << last;
}

TEST(SyncClient, SharedClientAnswersEachThreadInTurn) {
  // The server echoes the statement as its only cell, so each answer shows which query it belongs
  // to.
  FakeServer server([](const std::string& q) -> FakeReply {
    return {rowsAnswer({{"q", FieldKind::fkString}}, {{WireValue::ofString(q)}})};
  });
  auto c = connectTo(server);
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // The text is unique among the 200 queries, for example "2:17" for thread 2, round 17. A
        // thread that received another thread's answer would see a different cell.
        std::string q = std::to_string(t) + ":" + std::to_string(i);
        if (c->query(q).rows != std::vector<std::vector<std::string>>{{q}}) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace velmora::client
