// The adaptor's calls end to end against the scriptable loopback server.
#include "adaptors/velmora_sqlite.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>

#include "clients/fake_server.h"

namespace velmora::sqlite {
namespace {

using client::FieldKind;
using client::WireValue;
using testing::completeFrame;
using testing::errorFrame;
using testing::FakeReply;
using testing::FakeServer;
using testing::readyFrame;
using testing::rowsAnswer;

// Drives the adaptor's calls over a loopback connection and checks both their results and the
// exact statement text the server received. In the Scripted fixture a test first registers replies
// with answer(), then opens a handle and makes its calls; the server's callback looks each
// statement up under the mutex and falls back to a completion of one row. Replies are keyed by the
// text as sent, after placeholders and dialect words are replaced. Tests that need a fresh server
// or a certain port create their own.
FakeReply rowsOf(const std::vector<std::vector<WireValue>>& rows) {
  std::vector<testing::Column> columns;
  // Columns are derived from the first row, so an empty list yields a reply without columns. Tests
  // that want columns but no rows call rowsAnswer directly.
  if (!rows.empty()) {
    for (size_t i = 0; i < rows[0].size(); ++i) {
      // Later rows may hold other kinds than the column says: the "pair" reply below has null and
      // a bool in its first row, then a float and a string.
      columns.push_back({"c" + std::to_string(i), rows[0][i].kind()});
    }
  }
  return {rowsAnswer(columns, rows)};
}

FakeReply maxId(const WireValue& v) { return rowsOf({{v}}); }

// A server with canned answers by statement text; anything else is an
// INSERT-like statement that completes with one row.
class Scripted : public ::testing::Test {
 protected:
  Scripted()
      : server_([this](const std::string& q) {
          // The lock keeps a lookup from overlapping with answer() on the test's thread. The reply
          // is copied out before the lock is released.
          std::lock_guard<std::mutex> g(mu_);
          auto it = script_.find(q);
          return it == script_.end() ? FakeReply{completeFrame(1)} : it->second;
        }) {}

  void answer(const std::string& statement, FakeReply reply) {
    std::lock_guard<std::mutex> g(mu_);
    // A second call for the same statement replaces the earlier reply.
    script_[statement] = std::move(reply);
  }
  DbHandle openHandle() {
    return open("127.0.0.1:" + std::to_string(server_.port()), "u", "p", "db");
  }
  std::vector<std::string> sent() const { return server_.queries(); }

  // The mutex and the map are declared before server_, so they exist before its callback can run
  // and are destroyed after it.
  std::mutex mu_;
  std::map<std::string, FakeReply> script_;
  FakeServer server_;
};

TEST_F(Scripted, RowsValuesAndCounts) {
  answer("SELECT count(*) FROM items", rowsOf({{WireValue::ofInt64(2)}}));
  answer("SELECT id FROM items ORDER BY id",
         rowsOf({{WireValue::ofInt32(3)}, {WireValue::ofInt32(1)}, {WireValue::ofInt32(2)}}));
  answer("SELECT * FROM empty", {rowsAnswer({{"a", FieldKind::fkString}}, {})});
  answer("SELECT a, b FROM pair", rowsOf({{WireValue::null(), WireValue::ofBool(true)},
                                          {WireValue::ofFloat64(0.5), WireValue::ofString("")}}));
  // The key is the formatted statement with its quoted '1', although the call below passes a
  // placeholder and an argument.
  answer("DELETE FROM items WHERE id = '1'", {completeFrame(1)});
  DbHandle db = openHandle();

  EXPECT_EQ(getValue(db, sql("SELECT count(*) FROM items")), "2");
  EXPECT_EQ(getRow(db, sql("SELECT * FROM empty")), Row{});
  // An empty result reads as an empty string, just as a null does, so this call alone cannot tell
  // the two apart.
  EXPECT_EQ(getValue(db, sql("SELECT * FROM empty")), "");
  EXPECT_EQ(getAllRows(db, sql("SELECT a, b FROM pair")),
            (std::vector<Row>{{"", "true"}, {"0.5", ""}}));
  // The reply has two rows; getRow hands back the first.
  EXPECT_EQ(getRow(db, sql("SELECT a, b FROM pair")), (Row{"", "true"}));
  EXPECT_EQ(execAffectedRows(db, sql("DELETE FROM items WHERE id = ?"), {"1"}), 1);

  FastRows rows = fastRows(db, sql("SELECT id FROM items ORDER BY id"));
  std::vector<std::string> order;
  // One Row is reused for the whole loop, so each value is copied out before the next call
  // overwrites it.
  Row row;
  while (rows.next(row)) order.push_back(row.at(0));
  EXPECT_EQ(order, (std::vector<std::string>{"3", "1", "2"}));
  // Asking again after the end is allowed and keeps answering false.
  EXPECT_FALSE(rows.next(row));
  close(db);
}

TEST_F(Scripted, StatementsAreFormattedBeforeTheyAreSent) {
  DbHandle db = openHandle();
  exec(db, sql("INSERT INTO params (id, val) VALUES (?, ?)"), {"10", "ten"});
  exec(db, sql("INSERT INTO people (name) VALUES (?)"), {"O'Brien"});
  exec(db, sql("CREATE TABLE t (at TIMESTAMP, ip INET, note STRING)"));
  exec(db, sql("INSERT INTO t (note) VALUES (?)"), {"inet timestamp"});
  // The missing argument is noticed before sending, which is why the list below has four
  // statements and not five.
  EXPECT_THROW(exec(db, sql("SELECT ?, ?"), {"1"}), DbError);
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "INSERT INTO params (id, val) VALUES ('10', 'ten')",
                        "INSERT INTO people (name) VALUES ('O\\'Brien')",
                        "CREATE TABLE t (at DATETIME, ip STRING, note STRING)",
                        "INSERT INTO t (note) VALUES ('inet timestamp')",
                    }));
}

TEST_F(Scripted, TransactionsSendTheirWordsUnchanged) {
  DbHandle db = openHandle();
  dbBegin(db);
  dbCommit(db);
  dbRollback(db);
  EXPECT_EQ(sent(), (std::vector<std::string>{"BEGIN", "COMMIT", "ROLLBACK"}));
}

TEST_F(Scripted, InsertIdReadsTheLargestIdOfTheNamedTable) {
  struct Case {
    const char* name;
    std::string statement;
    // Empty when the case expects no such request. The server then answers any statement with a
    // plain completion.
    std::optional<FakeReply> maxAnswer;  // answer to the max(id) request
    int64_t expected;
    std::vector<std::string> sent;
  };
  const std::string ins = "INSERT INTO ids (id, name) VALUES (5, 'five')";
  const std::string maxIds = "SELECT max(id) FROM ids";
  // The insert itself is sent unchanged, padding included. The table name is then read from the
  // statement with blanks trimmed and letters lowered, and it has to be followed by a space. With
  // two spaces after "into" no name is found, so the result is -1 and no second request goes out.
  // A null, a text that is no integer or an empty result also gives -1, but after the request was
  // made.
  const std::vector<Case> cases = {
      {"integer", ins, maxId(WireValue::ofInt64(5)), 5, {ins, maxIds}},
      {"upper case, padded",
       "  \t" + ins + "\n",
       maxId(WireValue::ofInt64(9)),
       9,
       {"  \t" + ins + "\n", maxIds}},
      {"null", ins, maxId(WireValue::null()), -1, {ins, maxIds}},
      {"empty text", ins, maxId(WireValue::ofString("")), -1, {ins, maxIds}},
      {"null marker", ins, maxId(WireValue::ofString("\\N")), -1, {ins, maxIds}},
      {"not an integer", ins, maxId(WireValue::ofString("abc")), -1, {ins, maxIds}},
      {"no rows", ins, FakeReply{rowsAnswer({{"m", FieldKind::fkInt64}}, {})}, -1, {ins, maxIds}},
      {"update", "UPDATE ids SET name = 'x'", std::nullopt, -1, {"UPDATE ids SET name = 'x'"}},
      {"no space after the name", "INSERT INTO ids", std::nullopt, -1, {"INSERT INTO ids"}},
      {"two spaces",
       "insert into  ids (id) VALUES (1)",
       std::nullopt,
       -1,
       {"insert into  ids (id) VALUES (1)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server, so queries() holds just that case's statements. The captured
    // references stay valid because the server dies at the end of the same loop pass.
    FakeServer server([&](const std::string& q) -> FakeReply {
      if (q == maxIds && c.maxAnswer) return *c.maxAnswer;
      return {completeFrame(1)};
    });
    DbHandle db = open("127.0.0.1:" + std::to_string(server.port()), "", "", "");
    EXPECT_EQ(insertID(db, sql(c.statement)), c.expected);
    EXPECT_EQ(server.queries(), c.sent);
    close(db);
  }
}

TEST_F(Scripted, InsertIdPassesTheServersErrorForAGluedColumnList) {
  answer("SELECT max(id) FROM ids(id)", {errorFrame(7, "no such table: ids(id)")});
  DbHandle db = openHandle();
  try {
    // The name runs up to the next space, so the column list is taken as part of it: "IDS(id)" is
    // lowered to "ids(id)" and asked for as a table.
    insertID(db, sql("INSERT INTO IDS(id) VALUES (1)"));
    FAIL();
  } catch (const DbError&) {
    // Caught separately so that a wrong error type is reported as such; DbError is kept for
    // mistakes the adaptor finds itself.
    FAIL() << "a server error is no DbError";
  } catch (const client::IOError& e) {
    EXPECT_STREQ(e.what(), "Error 7: no such table: ids(id)");
  }
  EXPECT_EQ(sent(), (std::vector<std::string>{"INSERT INTO IDS(id) VALUES (1)",
                                              "SELECT max(id) FROM ids(id)"}));
}

TEST_F(Scripted, NextId) {
  answer("SELECT max(id) FROM ids", maxId(WireValue::ofInt64(5)));
  answer("SELECT max(id) FROM nulls", maxId(WireValue::null()));
  answer("SELECT max(id) FROM texts", maxId(WireValue::ofString("x")));
  answer("SELECT max(id) FROM full",
         maxId(WireValue::ofInt64(std::numeric_limits<int64_t>::max())));
  DbHandle db = openHandle();
  // The next id is the largest plus one, 5 + 1 = 6. A null or a value that is no integer counts as
  // no ids yet and gives 1.
  EXPECT_EQ(nextId(db, "ids"), 6);
  EXPECT_EQ(nextId(db, "nulls"), 1);
  EXPECT_EQ(nextId(db, "texts"), 1);
  // The largest int64_t has no successor, so the call throws instead of wrapping to a negative id.
  EXPECT_THROW(nextId(db, "full"), client::OverflowError);
  // A name that is not a plain identifier is refused before any request, because it becomes part
  // of the statement's text.
  for (std::string bad : {"my table", "ids; DROP TABLE ids", "", "1ids", "ids--"}) {
    EXPECT_THROW(nextId(db, bad), DbError) << bad;
  }
  // One request for each valid table, including "full", whose overflow shows up after the answer
  // arrived; the five refused names sent nothing.
  EXPECT_EQ(sent().size(), 4u);
}

TEST_F(Scripted, TryExecTellsSuccessFromFailure) {
  answer("INSERT INTO t VALUES ('1')", {errorFrame(19, "UNIQUE constraint violated")});
  DbHandle db = openHandle();
  // The argument makes the text equal to the scripted one, which fails. With "2" the text is
  // unknown to the script and succeeds.
  EXPECT_FALSE(tryExec(db, sql("INSERT INTO t VALUES (?)"), {"1"}));
  EXPECT_TRUE(tryExec(db, sql("INSERT INTO t VALUES (?)"), {"2"}));
  EXPECT_FALSE(tryExec(db, sql("INSERT INTO t VALUES (?)")));  // missing argument
  // A server's error is passed on as the client's error, and the handle
  // stays usable.
  EXPECT_THROW(exec(db, sql("INSERT INTO t VALUES ('1')")), client::ServerError);
  EXPECT_NO_THROW(exec(db, sql("INSERT INTO t VALUES ('3')")));
}

TEST_F(Scripted, ClosedHandlesTakeNoCalls) {
  DbHandle db = openHandle();
  exec(db, sql("SELECT 1"));
  close(db);
  // Closing twice is allowed, and the second call sends nothing, as the frame count below shows.
  close(db);
  try {
    exec(db, sql("SELECT 2"));
    FAIL();
  } catch (const client::IOError& e) {
    EXPECT_STREQ(e.what(), "Not connected");
  }
  EXPECT_FALSE(tryExec(db, sql("SELECT 3")));
  // Frames reach the server asynchronously, so the test waits for both before it takes the list.
  server_.waitForFrames(2);
  auto frames = server_.frames();
  // One frame from the first exec and one from the first close. The calls on the closed handle
  // fail without reaching the server.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].kind, 7u);
}

TEST_F(Scripted, LostConnectionsAreReported) {
  // With true in the reply's second field the client sees the connection end where it expected an
  // answer.
  answer("SELECT boom", {"", true});
  DbHandle db = openHandle();
  try {
    getAllRows(db, sql("SELECT boom"));
    FAIL();
  } catch (const client::IOError& e) {
    EXPECT_STREQ(e.what(), "Connection closed");
  }
}

TEST(Open, ConnectionTexts) {
  FakeServer server([](const std::string&) { return FakeReply{readyFrame()}; });
  // The text after the second colon is dropped: the host ends at the first colon and the port at
  // the second.
  DbHandle db = open("127.0.0.1:" + std::to_string(server.port()) + ":ignored", "", "", "");
  EXPECT_EQ(toClient(db)->config().port, server.port());
  EXPECT_EQ(toClient(db)->config().host, "127.0.0.1");
  close(db);
  server.waitForFrames(1);

  struct Bad {
    std::string connection;
    std::string message;
  };
  // The port is parsed first and checked against the range afterwards, so text and numbers too
  // long for int64_t get the parser's message, while 70000 and -1 parse and get the range message.
  // A colon with nothing after it is an error, not a request for the default port.
  const std::vector<Bad> bad = {
      {"localhost:", "invalid integer: "},
      {"localhost:abc", "invalid integer: abc"},
      {"localhost:99999999999999999999", "Parsed integer outside of valid range"},
      {":70000", "port 70000 out of range 0 .. 65535"},
      {"localhost:-1", "port -1 out of range 0 .. 65535"},
  };
  for (const auto& b : bad) {
    try {
      open(b.connection, "", "", "");
      ADD_FAILURE() << b.connection;
    } catch (const client::ValueError& e) {
      EXPECT_EQ(e.what(), b.message);
    }
  }
  EXPECT_EQ(server.connectionsAccepted(), 1);
}

TEST(Open, DefaultAddress) {
  // Optional, so the server can be constructed inside the try block and still live after it. A
  // port already in use skips the test.
  std::optional<FakeServer> server;
  try {
    server.emplace([](const std::string&) { return FakeReply{readyFrame()}; }, 9472);
  } catch (const std::exception&) {
    GTEST_SKIP() << "port 9472 is taken on this machine";
  }
  // Without a colon the text gives no port, so 9472 is used. A file path is accepted too and
  // reaches the same local server.
  for (std::string connection : {"", "data/app.db", "localhost"}) {
    DbHandle db = open(connection, "admin", "", "default");
    EXPECT_EQ(toClient(db)->config().port, 9472) << connection;
    exec(db, sql("SELECT 1"));
    close(db);
  }
  // Each of the three rounds sends one frame for exec and one for close, 3 * 2 = 6.
  server->waitForFrames(6);
  EXPECT_EQ(server->connectionsAccepted(), 3);
}

}  // namespace
}  // namespace velmora::sqlite
