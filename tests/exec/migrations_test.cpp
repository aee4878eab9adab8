// Migration status and records, the migration lock (held, left by a crash,
// refused in a transaction), and listing of migrations flushed to tables.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "db_fixture.h"
#include "velmoradb/exec/row_values.h"
#include "velmoradb/exec/write/migration_catalog.h"

namespace velmora::testing {
namespace {

class Migrations : public DatabaseTest {
 protected:
  Migrations() : DatabaseTest("migrations") {}
  std::string cell(const ExecResult& r, size_t row, const std::string& col) {
    return valueToString(r.rows.at(row).at(col));
  }
  void reopen() {
    ctx_.reset();
    store_->close();
    store_ = newLSMTree(dir_, kDefaultMemtableSize);
    ctx_ = newExecutionContext(store_);
  }
};

TEST_F(Migrations, StatusShowsStateRecordAndShortChecksum) {
  ExecResult c = run("CREATE MIGRATION m1 { UP: CREATE TABLE t1 (id INT) DOWN: DROP TABLE t1 }");
  ASSERT_TRUE(c.success) << c.message;
  ExecResult s = run("MIGRATION STATUS");
  ASSERT_EQ(s.rows.size(), 1u);
  EXPECT_EQ(s.columns, (std::vector<std::string>{"name", "status", "applied_at", "applied_by", "duration_ms",
                                                  "checksum"}));
  EXPECT_EQ(cell(s, 0, "status"), "pending");
  EXPECT_EQ(cell(s, 0, "applied_at"), "");
  EXPECT_EQ(cell(s, 0, "duration_ms"), "0");
  EXPECT_EQ(cell(s, 0, "checksum"), getMigrationRecord(ctx_, "m1").checksum.substr(0, 16));
  EXPECT_EQ(c.message, "CREATE MIGRATION m1 (checksum: " + cell(s, 0, "checksum") + ")");

  User u;
  u.name = "ad|min\\";
  u.superuser = true;
  ctx_->users[u.name] = u;
  ctx_->currentUser = u.name;
  ASSERT_TRUE(run("APPLY MIGRATION m1").success);
  reopen();
  ExecResult a = run("MIGRATION STATUS");
  EXPECT_EQ(cell(a, 0, "status"), "applied");
  EXPECT_NE(cell(a, 0, "applied_at"), "");
  // A user name holding the record's separator and escape reads back exactly.
  EXPECT_EQ(cell(a, 0, "applied_by"), "ad|min\\");
  ASSERT_TRUE(run("MIGRATION DOWN").success);
  ExecResult d = run("MIGRATION STATUS");
  EXPECT_EQ(cell(d, 0, "status"), "pending");
  EXPECT_EQ(cell(d, 0, "applied_by"), "ad|min\\");
  EXPECT_TRUE(getMigrationRecord(ctx_, "m1").rolledBack);
}

TEST_F(Migrations, ChecksumMismatchAfterTheRecordChanges) {
  ASSERT_TRUE(run("CREATE MIGRATION m AS \"CREATE TABLE a (x INT)\"").success);
  MigrationRecord r = getMigrationRecord(ctx_, "m");
  r.checksum = computeChecksum("something else");
  setMigrationRecord(ctx_, r);
  ExecResult a = run("APPLY MIGRATION m");
  EXPECT_EQ(a.message, "Migration 'm' checksum mismatch! Stored: " + r.checksum.substr(0, 16) +
                           ", Expected: " + computeChecksum("CREATE TABLE a (x INT)").substr(0, 16));
}

TEST_F(Migrations, DryRunCountsEveryStatementAndRunsNone) {
  ASSERT_TRUE(run("CREATE MIGRATION m { UP: CREATE TABLE a (x INT); INSERT INTO a (x) VALUES (1) }").success);
  ExecResult r = run("MIGRATION DRYRUN m");
  ASSERT_TRUE(r.success);
  EXPECT_NE(r.message.find("  Statements: 2\n  [1] nkCreateTable\n  [2] nkInsert\n  DOWN script: no\n"),
            std::string::npos)
      << r.message;
  EXPECT_EQ(ctx_->tables.count("a"), 0u);
}

TEST_F(Migrations, LockIsExclusiveAndRefusedInATransaction) {
  ASSERT_TRUE(run("CREATE MIGRATION m AS \"CREATE TABLE a (x INT)\"").success);
  ASSERT_TRUE(acquireMigrationLock(ctx_));
  EXPECT_FALSE(acquireMigrationLock(ctx_));
  for (const char* sql : {"APPLY MIGRATION m", "MIGRATION UP", "MIGRATION DOWN"})
    EXPECT_EQ(run(sql).message, "Migration already in progress (lock held)") << sql;
  // A second context over the same store does not take a live lock for stale.
  auto other = newExecutionContext(store_);
  EXPECT_TRUE(store_->get(migrationLockKey()).first);
  releaseMigrationLock(ctx_);
  EXPECT_TRUE(run("MIGRATION STATUS").success);

  ctx_->currentTxn = ctx_->txnManager->beginTxn(0);
  EXPECT_EQ(run("APPLY MIGRATION m").message,
            "Cannot run APPLY MIGRATION inside a transaction. Commit or rollback first.");
  ctx_->currentTxn.reset();
  EXPECT_TRUE(run("APPLY MIGRATION m").success);
  EXPECT_FALSE(store_->get(migrationLockKey()).first);
}

TEST_F(Migrations, ALockLeftByAKilledProcessIsClearedAtOpen) {
  ASSERT_TRUE(run("CREATE MIGRATION m AS \"CREATE TABLE a (x INT)\"").success);
  ctx_.reset();
  store_->close();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto store = newLSMTree(dir_, kDefaultMemtableSize);
    auto ctx = newExecutionContext(store);
    acquireMigrationLock(ctx);  // taken, then the process dies without releasing it
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  store_ = newLSMTree(dir_, kDefaultMemtableSize);
  EXPECT_TRUE(store_->get(migrationLockKey()).first);
  ctx_ = newExecutionContext(store_);
  EXPECT_FALSE(store_->get(migrationLockKey()).first);
  ExecResult a = run("APPLY MIGRATION m");
  EXPECT_TRUE(a.success) << a.message;
}

TEST_F(Migrations, FlushedMigrationsAreStillListedOnce) {
  ASSERT_TRUE(run("CREATE MIGRATION a AS \"CREATE TABLE x (i INT)\"").success);
  ASSERT_TRUE(run("CREATE MIGRATION b AS \"CREATE TABLE y (i INT)\"").success);
  {
    std::lock_guard<std::mutex> g(store_->treeLock());
    store_->flushUnsafe();
  }
  ASSERT_TRUE(run("CREATE MIGRATION a AS \"CREATE TABLE x (i INT)\"").success);
  EXPECT_EQ(listMigrations(ctx_), (std::vector<std::string>{"a", "b"}));
  reopen();
  ExecResult up = run("MIGRATION UP");
  EXPECT_EQ(up.message.rfind("Applied 2 migrations in ", 0), 0u) << up.message;
}

}  // namespace
}  // namespace velmora::testing
