// Statement entry and dispatch: empty lists, first statement only, spans,
// the schema lock on failure, the change hook and bounded re-entry.
#include "velmoradb/exec/execute.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "db_fixture.h"
#include "sql_script.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/core/tracing.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The base fixture supplies the store_, ctx_ and run used below; run takes SQL text and returns
// its ExecResult.
class ExecuteTest : public testing::DatabaseTest {
 protected:
  ExecuteTest() : DatabaseTest("execute") {}
};

void expectEmptySuccess(const ExecResult& r) {
  EXPECT_TRUE(r.success);
  EXPECT_TRUE(r.rows.empty());
  EXPECT_TRUE(r.columns.empty());
  EXPECT_EQ(r.affectedRows, 0);
  EXPECT_EQ(r.message, "");
  EXPECT_TRUE(r.writes.empty());
}

TEST_F(ExecuteTest, FreshContextIsEmpty) {
  EXPECT_TRUE(ctx_->tables.empty());
  EXPECT_TRUE(ctx_->users.empty());
  EXPECT_TRUE(ctx_->views.empty());
  EXPECT_EQ(ctx_->currentDatabase, "default");
  EXPECT_EQ(ctx_->currentUser, "");
  EXPECT_EQ(ctx_->currentTxn, nullptr);
  // Asserted, not merely expected, because the next line dereferences the pointer.
  ASSERT_NE(ctx_->txnManager, nullptr);
  EXPECT_EQ(ctx_->txnManager->txnTimeoutMs, 30000);
}

TEST_F(ExecuteTest, EmptyAndAbsentListsSucceedWithNothing) {
  expectEmptySuccess(executeQuery(ctx_, nullptr));
  expectEmptySuccess(executeQuery(ctx_, parse("")));
  // The result starts out as an error, so the check below passes only if executeQueryImpl resets
  // what the caller handed in, even when there is nothing to run.
  ExecResult r = errResult("boom");
  executeQueryImpl(ctx_, parse("  /* nothing */\n"), {}, r);
  expectEmptySuccess(r);
}

TEST_F(ExecuteTest, OnlyTheFirstStatementRuns) {
  ASSERT_TRUE(run("CREATE TABLE t (a INT PRIMARY KEY)").success);
  ExecResult r = run("SELECT a FROM t; DROP TABLE t");
  EXPECT_TRUE(r.success);
  EXPECT_EQ(ctx_->tables.count("t"), 1u);
}

// A lone word parses to a node kind that has no execution case. The refusal comes back as a failed
// result naming that kind, not as an exception.
TEST_F(ExecuteTest, KindsWithoutACaseAreRefusedByName) {
  struct Case {
    const char* sql;
    const char* message;
  } cases[] = {
      {"enabled", "Unsupported statement type: nkNullLit"},
  };
  for (const auto& c : cases) {
    ExecResult r = run(c.sql);
    EXPECT_FALSE(r.success) << c.sql;
    EXPECT_EQ(r.message, c.message);
  }
}

TEST_F(ExecuteTest, ParametersBindByPositionAndCountsMustAgree) {
  run("CREATE TABLE t (id INT PRIMARY KEY, name TEXT)");
  // The four placeholders are filled in the order written, across both rows: 1 and a go to the
  // first, 2 and b to the second. Int32 and int64 values may be mixed for the same column.
  NodePtr insert = parse("INSERT INTO t (id, name) VALUES (?, ?), (?, ?)");
  ExecResult w = executeQuery(ctx_, insert, {WireValue::ofInt64(1), WireValue::ofString("a"), WireValue::ofInt32(2),
                                             WireValue::ofString("b")});
  ASSERT_TRUE(w.success) << w.message;
  // Parsed once and executed with different values, so binding must leave the tree reusable. If
  // the first id stuck in it, the second pass would find a instead of b.
  NodePtr select = parse("SELECT name AS n FROM t WHERE id = ?");
  for (int64_t id : {1, 2}) {
    ExecResult r = executeQuery(ctx_, select, {WireValue::ofInt64(id)});
    ASSERT_TRUE(r.success) << r.message;
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(valueToString(r.rows[0].at("n")), id == 1 ? "a" : "b");
  }
  struct Case {
    WireValues values;
    const char* message;
  } cases[] = {
      {{}, "Statement has 1 placeholders but 0 values were given"},
      {{WireValue::ofInt64(1), WireValue::ofInt64(2)}, "Statement has 1 placeholders but 2 values were given"},
      {{WireValue::ofBytes({1})}, "Unsupported parameter kind: fkBytes"},
  };
  for (const auto& c : cases) {
    ExecResult r = executeQuery(ctx_, select, c.values);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, c.message);
  }
}

TEST_F(ExecuteTest, EveryStatementLeavesOneSpanWithStatusZero) {
  // The tracer is shared beyond this test, so spans and the current span are cleared first;
  // leftovers would break the exact list of names compared below.
  Tracer& tracer = defaultTracer();
  {
    std::lock_guard<std::mutex> g(tracer.lock);
    tracer.spans.clear();
    tracer.current.reset();
  }
  tracer.enabled = true;
  run("CREATE TABLE t (a INT)");
  run("INSERT INTO t (a) VALUES (1)");
  run("SELECT a FROM t");
  run("enabled");
  // Five calls give four names: an empty statement list opens no span.
  executeQuery(ctx_, parse(""));
  tracer.enabled = false;
  std::vector<std::string> names;
  for (const auto& s : tracer.spans) {
    names.push_back(s->name);
    // Zero is expected for the refused statement too, so the status does not tell whether a
    // statement succeeded.
    EXPECT_EQ(s->status, 0);
    EXPECT_NE(s->endMono, 0);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"nkCreateTable", "INSERT", "SELECT", "nkNullLit"}));
  std::lock_guard<std::mutex> g(tracer.lock);
  tracer.spans.clear();
}

TEST_F(ExecuteTest, FailingSchemaStatementReleasesTheLock) {
  // With the store closed, the schema write throws in the middle of the statement, so the lock has
  // to be released while the exception unwinds.
  store_->close();
  EXPECT_THROW(run("CREATE TABLE t (a INT)"), IOError);
  bool locked = false;
  // The attempt is made from another thread because the current one cannot judge its own lock:
  // trying a plain mutex it already holds is undefined, and a recursive one would simply succeed.
  std::thread other([&] {
    locked = ctx_->schemaLock->try_lock();
    if (locked) ctx_->schemaLock->unlock();
  });
  // Joining first also makes it valid to read locked, an ordinary bool written by the other
  // thread.
  other.join();
  EXPECT_TRUE(locked);
}

TEST_F(ExecuteTest, ChangeHookHearsOfEveryInsertedRow) {
  ASSERT_TRUE(run("CREATE TABLE t (a INT PRIMARY KEY)").success);
  std::vector<ChangeEvent> events;
  ctx_->onChange = [&](const ChangeEvent& e) { events.push_back(e); };
  ExecResult r = run("INSERT INTO t (a) VALUES (1), (2), (3)");
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.affectedRows, 3);
  EXPECT_EQ(r.writes.size(), 3u);
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) {
    EXPECT_EQ(e.table, "t");
    EXPECT_EQ(e.kind, 0);
    // Insert events, kind 0, carry no key, unlike the update events in the next test.
    EXPECT_EQ(e.key, "");
  }
  events.clear();
  // The key 1 is already taken, so the insert fails, and a row that was not written must not be
  // announced.
  EXPECT_FALSE(run("INSERT INTO t (a) VALUES (1)").success);
  EXPECT_TRUE(events.empty());
}

TEST_F(ExecuteTest, ChangeHookAndTriggersHearOfEveryUpdatedAndMergedRow) {
  ASSERT_TRUE(run("CREATE TABLE t (a INT PRIMARY KEY, b INT)").success);
  ASSERT_TRUE(run("CREATE TABLE incoming (a INT, b INT)").success);
  ASSERT_TRUE(run("CREATE TABLE heard (n INT)").success);
  ASSERT_TRUE(run("INSERT INTO t (a, b) VALUES (1, 0), (2, 0), (3, 0)").success);
  ASSERT_TRUE(run("INSERT INTO incoming (a, b) VALUES (2, 5), (7, 5), (8, 5)").success);
  // The four triggers are created after t has been filled, so heard is still empty here and the
  // counts below come only from the UPDATE and the MERGE.
  for (const char* timing : {"BEFORE", "AFTER"})
    for (const char* event : {"INSERT", "UPDATE"})
      ASSERT_TRUE(run(std::string("CREATE TRIGGER ") + timing + "_" + event + " " + timing + " " + event +
                      " ON t AS INSERT INTO heard (n) VALUES (1)")
                      .success);
  std::vector<ChangeEvent> events;
  ctx_->onChange = [&](const ChangeEvent& e) {
    if (e.table == "t") events.push_back(e);  // the trigger bodies' rows are heard too
  };
  auto heard = [&] { return valueToString(run("SELECT COUNT(*) AS n FROM heard").rows.at(0).at("n")); };

  ExecResult r = run("UPDATE t SET b = 9 WHERE a >= 2");
  ASSERT_TRUE(r.success) << r.message;
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) EXPECT_EQ(e.kind, 1);
  EXPECT_EQ(events[0].key, "a=2");
  EXPECT_EQ(events[1].key, "a=3");
  EXPECT_EQ(heard(), "4");  // before and after, once per row

  events.clear();
  // Of the incoming keys 2, 7 and 8 only 2 exists in t, giving one update followed by two inserts.
  // Three rows with two triggers each add 6 to the 4 already counted.
  r = run("MERGE INTO t USING incoming ON t.a = incoming.a WHEN MATCHED THEN UPDATE SET b = incoming.b "
          "WHEN NOT MATCHED THEN INSERT (a, b) VALUES (incoming.a, incoming.b)");
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.affectedRows, 3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, 1);
  EXPECT_EQ(events[0].key, "a=2");
  EXPECT_EQ(events[1].kind, 0);
  EXPECT_EQ(events[2].kind, 0);
  EXPECT_EQ(heard(), "10");  // one update and two inserts, each before and after
}

// A trigger whose body re-enters its own statement stops at the nesting bound
// with a clear error instead of exhausting the stack.
TEST_F(ExecuteTest, SelfReenteringTriggerIsBounded) {
  ASSERT_TRUE(run("CREATE TABLE t (a INT)").success);
  // The trigger is written straight into the store under its schema key, and the context is then
  // rebuilt so that it loads the definition from there.
  store_->put("_schema:triggers:t:again", "CREATE TRIGGER again BEFORE INSERT ON t AS INSERT INTO t (a) VALUES (1)");
  ctx_ = newExecutionContext(store_);
  // Without a loaded trigger the insert would simply succeed, and the failure below would point at
  // the wrong cause.
  ASSERT_EQ(ctx_->tables.at("t").triggers.size(), 1u);
  try {
    run("INSERT INTO t (a) VALUES (1)");
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("nesting too deep"), std::string::npos) << e.what();
  }
  // Each nested level must give back its depth as the error unwinds. A count left above zero would
  // bring later statements closer to the bound, which is why a plain SELECT is run afterwards.
  EXPECT_EQ(ctx_->statementDepth, 0);
  EXPECT_TRUE(run("SELECT a FROM t").success);
}

}  // namespace
}  // namespace velmora
