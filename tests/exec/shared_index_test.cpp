// Two connections to one database share its B+tree indexes. A row that one
// connection deletes, or whose indexed key it changes, inside an open
// transaction is still the other connection's row until the transaction
// commits: the other's index reads find it under its committed key, and its
// unique checks still count it; ROLLBACK leaves every entry as it was, and
// COMMIT takes the old entries away.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "two_connections.h"

namespace velmora::testing {
namespace {

class SharedIndex : public ::testing::Test, protected TwoConnectionHost {
 protected:
  void SetUp() override {
    base_ = freshTempDir("sharedindex");
    {
      // The table and its indexes are stored first, so both connections
      // find them in the database's catalog when they switch to it.
      openHost();
      for (const char* sql : {
               "CREATE DATABASE b",
               "USE b",
               "CREATE TABLE t (id INT PRIMARY KEY, v INT, code TEXT)",
               "CREATE INDEX t_v ON t (v)",
               "CREATE UNIQUE INDEX t_code ON t (code)",
               "INSERT INTO t (id, v, code) VALUES (1, 10, 'a'), (2, 11, 'b'), (3, 10, 'c')",
               "CREATE TABLE c (id INT PRIMARY KEY, code TEXT REFERENCES t(code))",
           }) {
        ExecResult r = run(a_, sql);
        ASSERT_TRUE(r.success) << sql << ": " << r.message;
      }
      closeHost();
    }
    openHost();
    ASSERT_TRUE(run(a_, "USE b").success);
    ASSERT_TRUE(run(b_, "USE b").success);
  }
  void TearDown() override { removeHost(); }

  // The ids the query answers, in order, or the failure's message.
  static std::vector<std::string> ids(const ExecutionContextPtr& ctx, const std::string& sql) {
    ExecResult r = run(ctx, sql);
    if (!r.success) return {"error: " + r.message};
    return resultLines(r, false);
  }
};

using Lines = std::vector<std::string>;

TEST_F(SharedIndex, AnOpenDeleteLeavesTheRowToTheOtherConnection) {
  ASSERT_TRUE(run(a_, "BEGIN").success);
  ASSERT_EQ(run(a_, "DELETE FROM t WHERE id = 1").affectedRows, 1);
  EXPECT_EQ(ids(a_, "SELECT id FROM t WHERE v = 10"), Lines{"3"});
  EXPECT_EQ(ids(b_, "SELECT id FROM t WHERE v = 10"), (Lines{"1", "3"}));
  EXPECT_EQ(ids(b_, "SELECT id FROM t WHERE code = 'a'"), Lines{"1"});
  EXPECT_FALSE(run(b_, "INSERT INTO t (id, v, code) VALUES (9, 99, 'a')").success);
  // To the transaction itself the row is gone: its key is free, and no new
  // row may refer to it.
  EXPECT_FALSE(run(a_, "INSERT INTO c (id, code) VALUES (1, 'a')").success);
  EXPECT_TRUE(run(a_, "INSERT INTO t (id, v, code) VALUES (5, 50, 'a')").success);
  EXPECT_EQ(ids(a_, "SELECT id FROM t WHERE code = 'a'"), Lines{"5"});
  ASSERT_TRUE(run(a_, "ROLLBACK").success);
  for (const auto& ctx : {a_, b_}) {
    EXPECT_EQ(ids(ctx, "SELECT id FROM t WHERE v = 10"), (Lines{"1", "3"}));
    EXPECT_EQ(ids(ctx, "SELECT id FROM t WHERE code = 'a'"), Lines{"1"});
  }

  ASSERT_TRUE(run(a_, "BEGIN").success);
  ASSERT_EQ(run(a_, "DELETE FROM t WHERE id = 1").affectedRows, 1);
  ASSERT_TRUE(run(a_, "COMMIT").success);
  for (const auto& ctx : {a_, b_}) {
    EXPECT_EQ(ids(ctx, "SELECT id FROM t WHERE v = 10"), Lines{"3"});
    EXPECT_EQ(ids(ctx, "SELECT id FROM t WHERE code = 'a'"), Lines{});
  }
  EXPECT_TRUE(run(b_, "INSERT INTO t (id, v, code) VALUES (9, 99, 'a')").success);
  EXPECT_EQ(ids(a_, "SELECT id FROM t WHERE code = 'a'"), Lines{"9"});
}

TEST_F(SharedIndex, AnOpenKeyChangeLeavesTheCommittedKeyToTheOtherConnection) {
  ASSERT_TRUE(run(a_, "BEGIN").success);
  ASSERT_EQ(run(a_, "UPDATE t SET v = 20, code = 'z' WHERE id = 2").affectedRows, 1);
  EXPECT_EQ(ids(a_, "SELECT id FROM t WHERE v = 20"), Lines{"2"});
  EXPECT_EQ(ids(a_, "SELECT id FROM t WHERE v = 11"), Lines{});
  EXPECT_EQ(ids(b_, "SELECT id FROM t WHERE v = 11"), Lines{"2"});
  EXPECT_EQ(ids(b_, "SELECT id FROM t WHERE v = 20"), Lines{});
  EXPECT_EQ(ids(b_, "SELECT id FROM t WHERE code = 'b'"), Lines{"2"});
  EXPECT_EQ(ids(b_, "SELECT id FROM t WHERE code = 'z'"), Lines{});
  EXPECT_FALSE(run(b_, "INSERT INTO t (id, v, code) VALUES (9, 99, 'b')").success);
  EXPECT_TRUE(run(a_, "INSERT INTO t (id, v, code) VALUES (6, 60, 'b')").success);
  ASSERT_TRUE(run(a_, "ROLLBACK").success);
  for (const auto& ctx : {a_, b_}) {
    EXPECT_EQ(ids(ctx, "SELECT id FROM t WHERE v = 11"), Lines{"2"});
    EXPECT_EQ(ids(ctx, "SELECT id FROM t WHERE v = 20"), Lines{});
    EXPECT_EQ(ids(ctx, "SELECT id FROM t WHERE code = 'b'"), Lines{"2"});
  }

  ASSERT_TRUE(run(a_, "BEGIN").success);
  ASSERT_EQ(run(a_, "UPDATE t SET v = 20, code = 'z' WHERE id = 2").affectedRows, 1);
  ASSERT_TRUE(run(a_, "COMMIT").success);
  for (const auto& ctx : {a_, b_}) {
    EXPECT_EQ(ids(ctx, "SELECT id FROM t WHERE v = 11"), Lines{});
    EXPECT_EQ(ids(ctx, "SELECT id FROM t WHERE v = 20"), Lines{"2"});
    EXPECT_EQ(ids(ctx, "SELECT id FROM t WHERE code = 'b'"), Lines{});
  }
  EXPECT_TRUE(run(b_, "INSERT INTO t (id, v, code) VALUES (9, 99, 'b')").success);
}

}  // namespace
}  // namespace velmora::testing
