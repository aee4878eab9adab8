// Migration status and records, the migration lock (held, left by a crash,
// refused in a transaction), and listing of migrations flushed to tables.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "db_fixture.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/write/migration_catalog.h"

namespace velmora::testing {
namespace {

// Tests reach the catalog from both sides: some run SQL and inspect the store's entries or
// records, others write raw entries to store_ and check what the SQL commands and catalog
// functions make of them.
class Migrations : public DatabaseTest {
 protected:
  Migrations() : DatabaseTest("migrations") {}
  // Both lookups use at(), so a missing row or a misspelt column throws instead of passing as an
  // empty cell.
  std::string cell(const ExecResult& r, size_t row, const std::string& col) {
    return valueToString(r.rows.at(row).at(col));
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
  // STATUS and the CREATE message show only the first 16 characters of the checksum, while the
  // record keeps it whole.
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
  // Rolling back keeps the record. The status returns to pending and applied_by still names the
  // user, so rolledBack is what tells this migration from one that was never applied.
  ASSERT_TRUE(run("MIGRATION DOWN").success);
  ExecResult d = run("MIGRATION STATUS");
  EXPECT_EQ(cell(d, 0, "status"), "pending");
  EXPECT_EQ(cell(d, 0, "applied_by"), "ad|min\\");
  EXPECT_TRUE(getMigrationRecord(ctx_, "m1").rolledBack);
}

TEST_F(Migrations, ChecksumMismatchAfterTheRecordChanges) {
  ASSERT_TRUE(run("CREATE MIGRATION m AS \"CREATE TABLE a (x INT)\"").success);
  // Only the record's checksum is replaced and the body stays as created. APPLY hashes the body
  // again and compares, so "Stored" is the forged value and "Expected" comes from the script text.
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
  // Statements are numbered from 1 and shown by node kind, and a migration created without a DOWN
  // section reports "no".
  EXPECT_NE(r.message.find("  Statements: 2\n  [1] nkCreateTable\n  [2] nkInsert\n  DOWN script: no\n"),
            std::string::npos)
      << r.message;
  EXPECT_EQ(ctx_->tables.count("a"), 0u);
}

TEST_F(Migrations, LockIsExclusiveAndRefusedInATransaction) {
  ASSERT_TRUE(run("CREATE MIGRATION m AS \"CREATE TABLE a (x INT)\"").success);
  // The lock is not reentrant: a second acquire fails even from the context that holds it, and so
  // do all three commands that need it.
  ASSERT_TRUE(acquireMigrationLock(ctx_));
  EXPECT_FALSE(acquireMigrationLock(ctx_));
  for (const char* sql : {"APPLY MIGRATION m", "MIGRATION UP", "MIGRATION DOWN"})
    EXPECT_EQ(run(sql).message, "Migration already in progress (lock held)") << sql;
  // A second context over the same store does not take a live lock for stale.
  auto other = newExecutionContext(store_);
  // Creating a context clears a lock left by a dead process. The holder here is this running
  // process, so the entry has to survive.
  EXPECT_TRUE(store_->get(migrationLockKey()).first);
  releaseMigrationLock(ctx_);
  EXPECT_TRUE(run("MIGRATION STATUS").success);

  // Setting currentTxn by hand is enough to put the context inside a transaction. The APPLY that
  // succeeds after the reset also shows that the refused one left no lock behind.
  ctx_->currentTxn = ctx_->txnManager->beginTxn(0);
  EXPECT_EQ(run("APPLY MIGRATION m").message,
            "Cannot run APPLY MIGRATION inside a transaction. Commit or rollback first.");
  ctx_->currentTxn.reset();
  EXPECT_TRUE(run("APPLY MIGRATION m").success);
  // A successful APPLY removes the lock entry itself.
  EXPECT_FALSE(store_->get(migrationLockKey()).first);
}

TEST_F(Migrations, ALockLeftByAKilledProcessIsClearedAtOpen) {
  ASSERT_TRUE(run("CREATE MIGRATION m AS \"CREATE TABLE a (x INT)\"").success);
  // The context and the store are shut before the fork, so parent and child never have the same
  // directory open at once.
  ctx_.reset();
  store_->close();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto store = newLSMTree(dir_, kDefaultMemtableSize);
    auto ctx = newExecutionContext(store);
    acquireMigrationLock(ctx);  // taken, then the process dies without releasing it
    // _exit skips destructors and exit handlers, so nothing gets a chance to release the lock, and
    // the child does not go on to run the remaining tests.
    _exit(0);
  }
  int status = 0;
  // The child must have ended and been reaped before the parent opens the directory and judges
  // whether the lock's holder is alive.
  waitpid(child, &status, 0);
  store_ = newLSMTree(dir_, kDefaultMemtableSize);
  // Opening the store alone keeps the stale entry; it is building the execution context that
  // clears it.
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
    // flushUnsafe is called with the tree lock already held by the caller.
    std::lock_guard<std::mutex> g(store_->treeLock());
    store_->flushUnsafe();
  }
  // Migration a is created again after the flush, so its key is written both before and after it,
  // while b is written only before. The listing has to merge the two into one name.
  ASSERT_TRUE(run("CREATE MIGRATION a AS \"CREATE TABLE x (i INT)\"").success);
  EXPECT_EQ(listMigrations(ctx_), (std::vector<std::string>{"a", "b"}));
  reopen();
  ExecResult up = run("MIGRATION UP");
  // rfind with position 0 is a prefix test; the elapsed time after the prefix varies from run to
  // run.
  EXPECT_EQ(up.message.rfind("Applied 2 migrations in ", 0), 0u) << up.message;
}

TEST_F(Migrations, RecordTextsReadBack) {
  struct Case {
    std::string text;
    MigrationRecord want;
  };
  const std::string asked = "asked";
  const MigrationRecord fallback{asked, "", 0, "", 0, false};
  // Fields are split at unescaped bars, with a backslash escaping a bar or itself. The stored text
  // a\|b|c|1|u\\|2|true gives the name a|b and the user u\, whereas a\|b|c|1|u has only four
  // fields and falls back. Only the exact word true in the sixth field sets rolledBack, and later
  // fields are ignored.
  const std::vector<Case> cases = {
      // Five fields: rolledBack false; the name is the stored one.
      {"other|abc|12|bob|7", {"other", "abc", 12, "bob", 7, false}},
      {"asked|abc|12|bob|7|true", {"asked", "abc", 12, "bob", 7, true}},
      {"asked|abc|12|bob|7|TRUE", {"asked", "abc", 12, "bob", 7, false}},
      {"asked|abc|12|bob|7|false|true|x", {"asked", "abc", 12, "bob", 7, false}},
      {"asked|abc|-3||0|", {"asked", "abc", -3, "", 0, false}},
      {"a\\|b|c|1|u\\\\|2|true", {"a|b", "c", 1, "u\\", 2, true}},
      // Fewer than five fields: the default record under the asked name.
      {"other|abc|12|bob", fallback},
      {"", fallback},
      {"other", fallback},
      {"a\\|b|c|1|u", fallback},
  };
  for (const auto& c : cases) {
    store_->put(migrationRecordKey(asked), c.text);
    MigrationRecord r = getMigrationRecord(ctx_, asked);
    EXPECT_EQ(r.name, c.want.name) << c.text;
    EXPECT_EQ(r.checksum, c.want.checksum) << c.text;
    EXPECT_EQ(r.appliedAt, c.want.appliedAt) << c.text;
    EXPECT_EQ(r.appliedBy, c.want.appliedBy) << c.text;
    EXPECT_EQ(r.durationMs, c.want.durationMs) << c.text;
    EXPECT_EQ(r.rolledBack, c.want.rolledBack) << c.text;
  }
  // A missing entry gives the same default record as a text that is too short.
  store_->del(migrationRecordKey(asked));
  EXPECT_EQ(getMigrationRecord(ctx_, asked).name, asked);
  EXPECT_TRUE(getMigrationRecord(ctx_, asked).checksum.empty());
  // A time or a duration that is no decimal integer is an error, not a zero.
  for (const char* text : {"m|c|x|u|1", "m|c|1|u|", "m|c|1.5|u|1", "m|c|1|u|99999999999999999999"}) {
    // Each text has five fields, so none takes the default for short records. "m|c|1|u|" ends in
    // an empty duration, and the last number is too large for 64 bits.
    store_->put(migrationRecordKey(asked), text);
    EXPECT_THROW(getMigrationRecord(ctx_, asked), ValueError) << text;
  }
  // Written records read back field for field.
  const MigrationRecord written{"n|\\x", computeChecksum("up"), 1700000000, "a|b", 42, true};
  setMigrationRecord(ctx_, written);
  MigrationRecord back = getMigrationRecord(ctx_, written.name);
  // Equal texts cover all the fields at once. The name and user are also compared directly,
  // because those two need escaping.
  EXPECT_EQ(migrationRecordText(back), migrationRecordText(written));
  EXPECT_EQ(back.name, written.name);
  EXPECT_EQ(back.appliedBy, written.appliedBy);
}

TEST_F(Migrations, ListingIsInByteOrderAndLeavesOutOtherEntries) {
  for (const char* name : {"m2", "m10", "a", "M1", "B", "_x"}) {
    ASSERT_TRUE(run(std::string("CREATE MIGRATION ") + name + " AS \"SELECT 1\"").success) << name;
  }
  // Body keys whose name holds a marker of the other entries are never
  // listed, wherever the marker stands, nor are the other entries themselves.
  for (const char* name : {"x:record:y", "x:applied:y", "x:_lock", "record:y", "applied:y", "_lock", "_lockz"})
    store_->put(migrationBodyKey(name), "SELECT 1");
  // The marker is written without running APPLY, so m2, last in the listing at index 5, shows as
  // applied on the strength of this entry alone.
  store_->put(migrationAppliedKey("m2"), "applied");
  store_->put(migrationLockKey(), "locked");
  store_->put(migrationBodyKey("gone"), "SELECT 1");
  store_->del(migrationBodyKey("gone"));
  store_->put("_schema:migrationz", "SELECT 1");
  // Capitals sort before the underscore and the underscore before small letters. m10 precedes m2
  // because '1' is less than '2'; digits are not compared as numbers.
  const std::vector<std::string> want = {"B", "M1", "_x", "a", "m10", "m2"};
  EXPECT_EQ(listMigrations(ctx_), want);
  releaseMigrationLock(ctx_);
  ExecResult s = run("MIGRATION STATUS");
  ASSERT_EQ(s.rows.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(cell(s, i, "name"), want[i]);
  EXPECT_EQ(cell(s, 5, "status"), "applied");
}

TEST_F(Migrations, BodiesSplitAtTheFirstSeparatorOnly) {
  struct Case {
    std::string stored;
    std::string up;
    std::string down;
  };
  // The separator is the full text |DOWN|, so "UP|DOWN" without the closing bar is all up script.
  // In "|DOWN||DOWN|" the first separator stands at the start, which leaves up empty and the
  // second one as the down script.
  const std::vector<Case> cases = {
      {"UP", "UP", ""},
      {"UP|DOWN|DN", "UP", "DN"},
      {"UP|DOWN|a|DOWN|b", "UP", "a|DOWN|b"},
      {"|DOWN|", "", ""},
      {"|DOWN||DOWN|", "", "|DOWN|"},
      {"UP|DOWN", "UP|DOWN", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    store_->put(migrationBodyKey("m"), c.stored);
    MigrationBody b = getMigrationBody(ctx_, "m");
    // found says whether the entry exists, not whether it has text: an empty stored body is found,
    // an unknown name is not.
    EXPECT_TRUE(b.found) << c.stored;
    EXPECT_EQ(b.up, c.up) << c.stored;
    EXPECT_EQ(b.down, c.down) << c.stored;
  }
  MigrationBody none = getMigrationBody(ctx_, "nosuch");
  EXPECT_FALSE(none.found);
  EXPECT_TRUE(none.up.empty() && none.down.empty());

  // CREATE MIGRATION writes the separator only with a down script.
  ASSERT_TRUE(run("CREATE MIGRATION u { UP: CREATE TABLE lg (s TEXT) }").success);
  std::string stored = store_->get(migrationBodyKey("u")).second;
  EXPECT_EQ(stored.find("|DOWN|"), std::string::npos) << stored;
  EXPECT_EQ(stored.rfind("CREATE TABLE lg", 0), 0u) << stored;
  // The down script holds the separator inside a string literal. It survives because the one
  // CREATE wrote between the scripts comes first.
  ASSERT_TRUE(run("CREATE MIGRATION d { UP: SELECT 1 DOWN: INSERT INTO lg (s) VALUES ('|DOWN|') }").success);
  MigrationBody d = getMigrationBody(ctx_, "d");
  EXPECT_EQ(d.up.rfind("SELECT 1", 0), 0u) << d.up;
  EXPECT_EQ(d.down.rfind("INSERT INTO lg", 0), 0u) << d.down;
  EXPECT_NE(d.down.find("'|DOWN|'"), std::string::npos) << d.down;
}

TEST_F(Migrations, EmptyBodiesSucceedAndCountAsApplied) {
  // Scripts with only blanks or comments, in any of the three comment styles, count as empty and
  // must produce no writes.
  for (const char* script : {"", "   \n\t", "# nothing but a comment\n", "// nor here", "/* nor here */"}) {
    ExecResult r = executeMigrationSql(ctx_, script);
    EXPECT_TRUE(r.success) << script;
    EXPECT_EQ(r.message, "Empty migration body") << script;
    EXPECT_EQ(r.affectedRows, 0) << script;
    EXPECT_TRUE(r.columns.empty() && r.rows.empty() && r.writes.empty()) << script;
  }
  ASSERT_TRUE(run("CREATE MIGRATION e1 AS \"\"").success);
  ASSERT_TRUE(run("CREATE MIGRATION e2 AS \"  \"").success);
  EXPECT_EQ(getMigrationRecord(ctx_, "e1").checksum, computeChecksum(""));
  ExecResult a = run("APPLY MIGRATION e1");
  EXPECT_TRUE(a.success) << a.message;
  EXPECT_TRUE(isMigrationApplied(ctx_, "e1"));
  EXPECT_EQ(getMigrationRecord(ctx_, "e1").checksum, computeChecksum(""));
  ExecResult up = run("MIGRATION UP");
  // e1 is already applied, so UP takes only e2. The message says "migrations" even for one.
  EXPECT_EQ(up.message.rfind("Applied 1 migrations in ", 0), 0u) << up.message;
  EXPECT_TRUE(isMigrationApplied(ctx_, "e2"));
}

}  // namespace
}  // namespace velmora::testing
