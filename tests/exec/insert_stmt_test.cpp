// INSERT: the integer text of auto-increment values, counters, RETURNING.
#include "velmoradb/exec/statements/insert_stmt.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "db_fixture.h"
#include "sql_script.h"
#include "velmoradb/exec/execute.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The whole text has to be a number, so "1.5" and " 1" give no value instead of a leading or
// trimmed part. An underscore may stand between digits but not in front. 9223372036854775808, one
// past INT64_MAX, gives no value; it neither wraps nor stops at the limit.
TEST(ParseCounterValue, AcceptsSignedDecimalIntegersOnly) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  } cases[] = {
      {"42", 42},
      {"+7", 7},
      {"-3", -3},
      {"1_000", 1000},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"_1", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1.5", std::nullopt},
      {"abc", std::nullopt},
      {" 1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseCounterValue(c.text), c.value) << c.text;
}

class InsertTest : public testing::DatabaseTest {
 protected:
  InsertTest() : DatabaseTest("insert") {}
};

TEST_F(InsertTest, CountersMoveEvenWhenTheStatementIsRefused) {
  ASSERT_TRUE(run("CREATE TABLE t (id INT PRIMARY KEY AUTO_INCREMENT, name TEXT NOT NULL)").success);
  ASSERT_TRUE(run("INSERT INTO t (name) VALUES ('a'), ('b'), ('c')").success);
  // The counter holds the next value to hand out: the three rows took 1, 2 and 3, which leaves 4.
  EXPECT_EQ(ctx_->autoIncCounters.at("t.id"), 4);
  EXPECT_FALSE(run("INSERT INTO t (name) VALUES (NULL)").success);
  // The refused row had already taken 4, and the failure does not give it back, so ids can have
  // gaps.
  EXPECT_EQ(ctx_->autoIncCounters.at("t.id"), 5);
  // A value that is no integer leaves the counter alone; the type test decides.
  ExecResult r = run("INSERT INTO t (id, name) VALUES ('abc', 'x')");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "Type mismatch: expected INT but got 'abc'");
  EXPECT_EQ(ctx_->autoIncCounters.at("t.id"), 5);
}

TEST_F(InsertTest, ReturningStarListsTheDeclaredColumns) {
  ASSERT_TRUE(run("CREATE TABLE t (id INT PRIMARY KEY AUTO_INCREMENT, name TEXT, n INT DEFAULT 3)").success);
  ExecResult r = run("INSERT INTO t (name) VALUES ('a') RETURNING *");
  ASSERT_TRUE(r.success) << r.message;
  // The INSERT names only one column, yet the row returned also carries the generated id and the
  // default of n.
  EXPECT_EQ(r.columns, (std::vector<std::string>{"id", "name", "n"}));
  // Stops the test here if no row came back, since the next lines index rows[0].
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(valueToString(r.rows[0].at("id")), "1");
  EXPECT_EQ(valueToString(r.rows[0].at("n")), "3");
  EXPECT_EQ(r.affectedRows, 1);
  EXPECT_EQ(r.writes.size(), 1u);
}

TEST_F(InsertTest, RowRefusedByTheTransactionManagerFailsTheStatement) {
  ASSERT_TRUE(run("CREATE TABLE t (id INT PRIMARY KEY, name TEXT)").success);
  auto idx = newBTreeIndex();
  // The test keeps its own handle on the index, to look inside it after the statement.
  ctx_->btreeIndexes["t.name"] = idx;
  int changes = 0;
  ctx_->onChange = [&](const ChangeEvent&) { ++changes; };
  // Has to begin before the other transaction commits, so that the commit counts as a change made
  // since this one started.
  auto mine = ctx_->txnManager->beginTxn(0);
  // Another transaction writes the same row key and commits first.
  auto other = ctx_->txnManager->beginTxn(0);
  // The same key the INSERT below builds for id 1, so the two writes collide.
  ASSERT_TRUE(ctx_->txnManager->write(other, "t.id=1", "name=Other"));
  ASSERT_TRUE(ctx_->txnManager->commit(other));
  // Makes the INSERT run inside the older transaction.
  ctx_->currentTxn = mine;

  ExecResult r = run("INSERT INTO t VALUES (1, 'Ann')");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "Write of row 't.id=1' refused: write conflict: another transaction changed the row first");
  EXPECT_EQ(r.affectedRows, 0);
  EXPECT_TRUE(r.writes.empty());
  // From here on: the refused row sent no change event, left no index entry and is not among the
  // transaction's pending writes.
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(idx->contains("Ann"));
  EXPECT_EQ(mine->writeSet.count("t.id=1"), 0u);
}

}  // namespace
}  // namespace velmora
