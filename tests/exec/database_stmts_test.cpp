// Named databases through a registry (create, use, write, switch back, drop,
// reopen), and EXPLAIN, RECOVER TO TIMESTAMP and CREATE TYPE.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db_fixture.h"
#include "velmoradb/core/registry.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/statements/database_stmts.h"
#include "velmoradb/storage/wal.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// Sends database statements as SQL text through executeQuery and judges them by the result's
// success flag, message, columns and rows. The registry tests open a Host over a temporary
// directory: one connection whose current database the statements change, so a second Host on the
// same directory shows what reached the disk. The EXPLAIN, RECOVER and CREATE TYPE tests run on
// the DatabaseTest fixture, whose context is built without a registry. Contexts and registries are
// released before their store is closed, and directories are removed last. cell() throws on an
// absent row or column, so its callers assert the row count first.
std::string cell(const ExecResult& r, size_t row, const std::string& col) {
  return valueToString(r.rows.at(row).at(col));
}

// A host as enginecheck builds it: the default database in base/, named
// ones in base/databases/, and one connection context.
struct Host {
  LSMTreePtr store;
  std::shared_ptr<DatabaseRegistry> registry;
  ExecutionContextPtr conn;

  explicit Host(const std::string& base) : store(newLSMTree(base, kDefaultMemtableSize)) {
    HostDatabases h = openHostDatabases(base, store);
    registry = h.registry;
    conn = h.conn;
  }
  ~Host() {
    // The connection goes first because ending it gives its count back to the registry. Just the
    // default store is closed by hand; the named stores depend on the registry being let go, so
    // another context still holding the registry would keep it alive past this point.
    conn.reset();
    registry.reset();
    store->close();
  }
  ExecResult run(const std::string& sql) { return executeQuery(conn, parse(sql)); }
};

class DatabaseStatements : public ::testing::Test {
 protected:
  void SetUp() override { base_ = freshTempDir("databases"); }
  // A Host local to a test body is destroyed before TearDown runs, so its stores are closed by the
  // time the directory is deleted.
  void TearDown() override { fs::remove_all(base_); }
  std::string base_;
};

TEST_F(DatabaseStatements, WithoutARegistryEveryStatementIsRefused) {
  std::string dir = freshTempDir("noregistry");
  {
    auto store = newLSMTree(dir, kDefaultMemtableSize);
    auto ctx = newExecutionContext(store);
    for (const char* sql : {"CREATE DATABASE a", "DROP DATABASE a", "USE a", "SHOW DATABASES"}) {
      ExecResult r = executeQuery(ctx, parse(sql));
      EXPECT_FALSE(r.success) << sql;
      EXPECT_EQ(r.message, "Multi-database support not enabled") << sql;
    }
    ctx.reset();
    store->close();
  }
  // This directory lies outside base_, so TearDown would not remove it.
  fs::remove_all(dir);
}

TEST_F(DatabaseStatements, RowsStayInTheirDatabaseAcrossSwitchesAndReopens) {
  {
    Host h(base_);
    ASSERT_TRUE(h.run("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)").success);
    ASSERT_TRUE(h.run("INSERT INTO t (id, v) VALUES (1, 'in default')").success);
    ExecResult c = h.run("CREATE DATABASE b");
    ASSERT_TRUE(c.success) << c.message;
    EXPECT_EQ(c.message, "CREATE DATABASE b");
    EXPECT_EQ(h.run("CREATE DATABASE b").message, "Database already exists: b");
    EXPECT_TRUE(h.run("CREATE DATABASE IF NOT EXISTS b").success);
    ExecResult u = h.run("USE b");
    ASSERT_TRUE(u.success) << u.message;
    EXPECT_EQ(u.message, "Changed to database 'b'");
    EXPECT_EQ(h.conn->currentDatabase, "b");
    // Table t exists in the default database with one row, so zero rows here show that reads now
    // go to b.
    EXPECT_EQ(h.run("SELECT * FROM t").rows.size(), 0u);
    // The same table name can be created again because the catalog belongs to the database, not to
    // the connection. The keys and texts differ (1 'in default', 2 'in b') so that a row from the
    // wrong database would be noticed.
    ASSERT_TRUE(h.run("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)").success);
    ASSERT_TRUE(h.run("INSERT INTO t (id, v) VALUES (2, 'in b')").success);
    ExecResult show = h.run("SHOW DATABASES");
    ASSERT_EQ(show.rows.size(), 2u);
    EXPECT_EQ(show.columns, std::vector<std::string>{"name"});
    EXPECT_EQ(cell(show, 0, "name"), "b");
    EXPECT_EQ(cell(show, 1, "name"), "default");
    // The backticks make the name an identifier, since DEFAULT is also an SQL keyword.
    ASSERT_TRUE(h.run("USE `default`").success);
    ExecResult d = h.run("SELECT v FROM t");
    ASSERT_EQ(d.rows.size(), 1u);
    EXPECT_EQ(cell(d, 0, "v"), "in default");
  }
  // The host let go of everything: every store is closed, so a new host opens
  // the same directories (a store left open would hold its lock).
  Host h(base_);  // finds databases/b and registers it
  // A new connection starts in the default database, so b has to be chosen again before its rows
  // can be read.
  ASSERT_TRUE(h.run("USE b").success);
  ExecResult r = h.run("SELECT v FROM t");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(cell(r, 0, "v"), "in b");
}

TEST_F(DatabaseStatements, DropRefusesUsedDatabasesUntilTheConnectionEnds) {
  Host h(base_);
  ASSERT_TRUE(h.run("CREATE DATABASE b").success);
  auto other = newExecutionContext(h.store, h.registry);
  ASSERT_TRUE(executeQuery(other, parse("USE b")).success);
  // The count is 1 and not 2: h.conn created b but never switched to it, so it does not count as a
  // user of b.
  EXPECT_EQ(h.registry->getConnectionCount("b"), 1);
  EXPECT_EQ(h.run("DROP DATABASE b").message, "Cannot drop database 'b': 1 active connections");
  other.reset();  // the connection ends and gives its count back
  EXPECT_EQ(h.registry->getConnectionCount("b"), 0);
  ExecResult d = h.run("DROP DATABASE b");
  ASSERT_TRUE(d.success) << d.message;
  // Dropping deletes the files too; otherwise the next host would find the directory and register
  // b again.
  EXPECT_FALSE(fs::exists(fs::path(base_) / "databases" / "b"));
  EXPECT_EQ(h.run("DROP DATABASE b").message, "Database not found: b");
  EXPECT_TRUE(h.run("DROP DATABASE IF EXISTS b").success);
  EXPECT_EQ(h.run("DROP DATABASE `default`").message, "Cannot drop the default database");
  EXPECT_EQ(h.run("USE nowhere").message, "Database not found: nowhere");
}

TEST_F(DatabaseStatements, NamesThatCouldLeaveTheBaseDirectoryAreRefused) {
  Host h(base_);
  // This directory is made after the host has opened, as something to lose: a drop of "." would
  // resolve to databases/ and take it along, and a drop of ".." would resolve to the base
  // directory with the default database's wal.
  fs::create_directories(fs::path(base_) / "databases" / "keep");
  const std::string names[] = {"..", ".", "a/b", "../keep", "_hidden", "system", "a\\\\b"};
  for (const std::string& n : names) {
    ExecResult c = h.run("CREATE DATABASE `" + n + "`");
    EXPECT_FALSE(c.success) << n;
    ExecResult d = h.run("DROP DATABASE `" + n + "`");
    EXPECT_FALSE(d.success) << n;
  }
  // Names with control bytes or NUL arrive only through the API.
  for (std::string n : {std::string("a\0b", 3), std::string("a\nb"), std::string("a\x7f")}) {
    // The explicit length 3 in the first name keeps the NUL and the b after it; without it the
    // string would end at "a", a different name.
    EXPECT_FALSE(isValidDbName(n));
    // Calling the registry directly skips the parser, so the refusal has to come from dropDatabase
    // itself.
    EXPECT_FALSE(h.registry->dropDatabase(n));
  }
  EXPECT_TRUE(fs::exists(fs::path(base_) / "databases" / "keep"));
  EXPECT_TRUE(fs::exists(fs::path(base_) / "wal"));
}

TEST_F(DatabaseStatements, UseIsRefusedInsideATransaction) {
  Host h(base_);
  ASSERT_TRUE(h.run("CREATE DATABASE b").success);
  // The transaction is set on the context directly, so the test depends on currentTxn alone and
  // not on a BEGIN statement.
  h.conn->currentTxn = h.conn->txnManager->beginTxn(0);
  EXPECT_EQ(h.run("USE b").message, "Cannot switch database inside a transaction. Commit or rollback first.");
  h.conn->currentTxn.reset();
  EXPECT_TRUE(h.run("USE b").success);
}

class ExplainRecover : public DatabaseTest {
 protected:
  ExplainRecover() : DatabaseTest("explain") {}
};

TEST_F(ExplainRecover, ExplainNamesTheIndexOrTheScanAndRunsNothing) {
  // PRIMARY KEY and UNIQUE give id and email their indexes, while n has none and so stands for the
  // full scan.
  ASSERT_TRUE(run("CREATE TABLE t (id INT PRIMARY KEY, email TEXT UNIQUE, n INT)").success);
  // Messages are compared whole. "EXPLAIN SELECT 1" reads no table, so its message has two spaces
  // where the target would stand, and an empty text literal is expected to scan even on the
  // indexed email.
  struct Case {
    const char* sql;
    const char* message;
  } cases[] = {
      {"EXPLAIN SELECT * FROM t WHERE email = 'a'", "EXPLAIN SELECT on t (using B-Tree index on email)"},
      {"EXPLAIN SELECT * FROM t WHERE n = 1", "EXPLAIN SELECT on t (full table scan)"},
      // The plan that really runs: an indexed conjunct and an integer literal take the index too.
      {"EXPLAIN SELECT * FROM t WHERE n = 1 AND id = 5", "EXPLAIN SELECT on t (using B-Tree index on id)"},
      {"EXPLAIN SELECT * FROM t WHERE id = 5", "EXPLAIN SELECT on t (using B-Tree index on id)"},
      {"EXPLAIN SELECT * FROM t WHERE email = ''", "EXPLAIN SELECT on t (full table scan)"},
      {"EXPLAIN SELECT 1", "EXPLAIN  (full table scan)"},
      {"EXPLAIN INSERT INTO t (id) VALUES (1)", "EXPLAIN"},
      {"EXPLAIN ANALYZE SELECT * FROM t WHERE n = 1", "EXPLAIN SELECT on t (full table scan)"},
  };
  for (const auto& c : cases) {
    ExecResult r = run(c.sql);
    EXPECT_TRUE(r.success) << c.sql;
    EXPECT_EQ(r.message, c.message) << c.sql;
  }
  EXPECT_EQ(run("SELECT * FROM t").rows.size(), 0u);  // the explained INSERT never ran
}

TEST_F(ExplainRecover, CreateTypeLeavesNoTrace) {
  ExecResult r = run("CREATE TYPE Person { name: str }");
  ASSERT_TRUE(r.success) << r.message;
  // Success comes with an empty message, unlike CREATE DATABASE, which echoes the statement.
  EXPECT_EQ(r.message, "");
}

TEST_F(ExplainRecover, RecoverReplaysALogPutInTheDirectoryAndRestoresTheCatalog) {
  ExecResult none = run("RECOVER TO TIMESTAMP '2026-01-01 00:00:00'");
  ASSERT_TRUE(none.success) << none.message;
  EXPECT_EQ(none.message, "RECOVERED 0 entries from WAL");

  // A log written by another store of the engine: a table and its rows.
  std::string other = freshTempDir("recover-src");
  {
    auto store = newLSMTree(other, kDefaultMemtableSize);
    auto ctx = newExecutionContext(store);
    ASSERT_TRUE(executeQuery(ctx, parse("CREATE TABLE r (id INT PRIMARY KEY, v TEXT)")).success);
    ASSERT_TRUE(executeQuery(ctx, parse("INSERT INTO r (id, v) VALUES (1, 'a')")).success);
    ASSERT_TRUE(executeQuery(ctx, parse("INSERT INTO r (id, v) VALUES (2, 'b')")).success);
    // The store keeps its log under wal/, but RECOVER is given the copy directly in the database
    // directory. Copying before close() keeps the test independent of what closing does to the
    // log.
    fs::copy_file(fs::path(other) / "wal" / "wal.log", fs::path(dir_) / "wal.log");
    ctx.reset();
    store->close();
  }
  fs::remove_all(other);
  size_t records = 0;
  const std::string copied = (fs::path(dir_) / "wal.log").string();
  // The expected count is taken from the log itself, so it holds however the engine groups its
  // writes: one put and a batch of three writes would make 4. Entries of other kinds add nothing.
  for (const WalEntry& e : readEntries(copied)) {
    if (e.kind == WalEntryKind::walPut || e.kind == WalEntryKind::walDelete) ++records;
    if (e.kind == WalEntryKind::walBatch) records += decodeWalBatch(e.value, copied).size();  // each write counts
  }
  ExecResult r = run("RECOVER TO TIMESTAMP '1970-01-01 00:00:00'");
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "RECOVERED " + std::to_string(records) + " entries from WAL");
  ExecResult rows = run("SELECT v FROM r ORDER BY id");
  ASSERT_EQ(rows.rows.size(), 2u);
  // Ordered by id, row 0 is key 1 and row 1 is key 2, whose text is 'b'.
  EXPECT_EQ(cell(rows, 1, "v"), "b");
  // The catalog came back too: the key index refuses a repeated key.
  EXPECT_FALSE(run("INSERT INTO r (id, v) VALUES (1, 'again')").success);
}

TEST_F(ExplainRecover, RecoverNeedsASuperuserWhenAUserIsSet) {
  User u;
  u.name = "alice";
  ctx_->users["alice"] = u;
  // Naming a current user is what turns the check on: the recover test above leaves it unset and
  // is allowed. The user must be in the map first, and here has no superuser right granted.
  ctx_->currentUser = "alice";
  EXPECT_EQ(run("RECOVER TO TIMESTAMP '2026-01-01'").message, "Permission denied: RECOVER requires a superuser");
}

}  // namespace
}  // namespace velmora::testing
