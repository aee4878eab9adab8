// Two connections to one database check their transactions against each
// other: a write of a row that another connection's transaction committed
// after this one began is refused (first committer wins), and writes that
// wait on each other in a cycle end the youngest transaction. This holds for
// a database entered with USE and for the host's own connection to "default".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "two_connections.h"

namespace velmora::testing {
namespace {

using Lines = std::vector<std::string>;

struct Step {
  char conn;  // 'a' or 'b'
  const char* sql;
  const char* outcome;  // affected rows, or why the statement was refused
};

struct Interleaving {
  const char* name;
  std::vector<Step> steps;
  Lines rows;  // "id\tv" of t afterwards
};

// t holds (1, 10) and (2, 20) before each interleaving.
const Interleaving kInterleavings[] = {
    {"update after the other's commit of the same row",
     {{'a', "BEGIN", "0"},
      {'b', "BEGIN", "0"},
      {'a', "UPDATE t SET v = 11 WHERE id = 1", "1"},
      {'a', "COMMIT", "0"},
      {'b', "UPDATE t SET v = 15 WHERE id = 1", "write conflict"},
      {'b', "ROLLBACK", "0"}},
     {"1\t11", "2\t20"}},
    {"writes that wait on each other in a cycle",
     {{'a', "BEGIN", "0"},
      {'b', "BEGIN", "0"},
      {'a', "UPDATE t SET v = 11 WHERE id = 1", "1"},
      {'b', "UPDATE t SET v = 22 WHERE id = 2", "1"},
      {'a', "UPDATE t SET v = 21 WHERE id = 2", "1"},
      // b is the younger transaction on the cycle and is ended.
      {'b', "UPDATE t SET v = 12 WHERE id = 1", "deadlock"},
      {'b', "ROLLBACK", "0"},
      {'a', "COMMIT", "0"}},
     {"1\t11", "2\t21"}},
    {"insert of a new key the other committed meanwhile",
     {{'a', "BEGIN", "0"},
      {'b', "BEGIN", "0"},
      {'a', "INSERT INTO t (id, v) VALUES (5, 50)", "1"},
      {'a', "COMMIT", "0"},
      // The committed row is found before the write reaches the manager.
      {'b', "INSERT INTO t (id, v) VALUES (5, 55)", "UNIQUE constraint"},
      {'b', "ROLLBACK", "0"}},
     {"1\t10", "2\t20", "5\t50"}},
    {"delete of a row the other updated and committed",
     {{'a', "BEGIN", "0"},
      {'b', "BEGIN", "0"},
      {'b', "UPDATE t SET v = 15 WHERE id = 1", "1"},
      {'b', "COMMIT", "0"},
      {'a', "DELETE FROM t WHERE id = 1", "write conflict"},
      {'a', "ROLLBACK", "0"}},
     {"1\t15", "2\t20"}},
    {"update of a row the other deleted and committed",
     {{'a', "BEGIN", "0"},
      {'b', "BEGIN", "0"},
      {'a', "DELETE FROM t WHERE id = 1", "1"},
      {'a', "COMMIT", "0"},
      // The row is gone from the store, so there is nothing to write.
      {'b', "UPDATE t SET v = 15 WHERE id = 1", "0"},
      {'b', "COMMIT", "0"}},
     {"2\t20"}},
    {"a transaction begun after the other's commit writes freely",
     {{'a', "BEGIN", "0"},
      {'a', "UPDATE t SET v = 11 WHERE id = 1", "1"},
      {'a', "COMMIT", "0"},
      {'b', "BEGIN", "0"},
      {'b', "UPDATE t SET v = 15 WHERE id = 1", "1"},
      {'b', "COMMIT", "0"}},
     {"1\t15", "2\t20"}},
};

// The kind of refusal a failed statement's message names.
std::string refusal(const std::string& message) {
  for (const char* kind : {"write conflict", "deadlock", "UNIQUE constraint"})
    if (message.find(kind) != std::string::npos) return kind;
  return message;
}

// The database the two connections share; for "default" connection a is the
// host's own connection, which never runs USE.
class SharedTxn : public ::testing::TestWithParam<std::string>, protected TwoConnectionHost {
 protected:
  void SetUp() override {
    base_ = freshTempDir("sharedtxn");
    const std::string& db = GetParam();
    // The table is stored first, so both connections find it in the
    // database's catalog when they take the database.
    openHost();
    if (db != "default") {
      ASSERT_TRUE(run(a_, "CREATE DATABASE " + db).success);
      ASSERT_TRUE(run(a_, "USE " + db).success);
    }
    ASSERT_TRUE(run(a_, "CREATE TABLE t (id INT PRIMARY KEY, v INT)").success);
    closeHost();
    openHost();
    if (db != "default") {
      ASSERT_TRUE(run(a_, "USE " + db).success);
    }
    ASSERT_TRUE(run(b_, "USE `" + db + "`").success);
  }
  void TearDown() override { removeHost(); }
};

TEST_P(SharedTxn, InterleavedWritesAreJudgedByOneManager) {
  for (const Interleaving& il : kInterleavings) {
    SCOPED_TRACE(il.name);
    ASSERT_TRUE(run(a_, "DELETE FROM t").success);
    ASSERT_TRUE(run(a_, "INSERT INTO t (id, v) VALUES (1, 10), (2, 20)").success);
    for (const Step& s : il.steps) {
      ExecResult r = run(s.conn == 'a' ? a_ : b_, s.sql);
      std::string got = r.success ? std::to_string(r.affectedRows) : refusal(r.message);
      EXPECT_EQ(got, s.outcome) << s.conn << ": " << s.sql << ": " << r.message;
    }
    for (const auto& ctx : {a_, b_}) {
      ExecResult r = run(ctx, "SELECT id, v FROM t ORDER BY id");
      ASSERT_TRUE(r.success) << r.message;
      EXPECT_EQ(resultLines(r, false), il.rows);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, SharedTxn, ::testing::Values("b", "default"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace velmora::testing
