// Table statements: the definitions CREATE TABLE builds, the key indexes it
// makes, and what DROP TABLE and ALTER TABLE change.
#include "velmoradb/exec/statements/table_stmts.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "db_fixture.h"
#include "velmoradb/core/errors.h"
#include "sql_script.h"
#include "velmoradb/exec/execute.h"
#include "velmoradb/plan/catalog_sql.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TableDef defOf(const std::string& sql) { return buildTableDef(*parse(sql)->stmts().front()); }

TEST(BuildTableDef, PrimaryKeyOrderFlagsAndDefaults) {
  TableDef d = defOf("CREATE TABLE t (a INT PRIMARY KEY, b TEXT UNIQUE NOT NULL DEFAULT 'x')");
  EXPECT_EQ(d.primaryKey, std::vector<std::string>{"a"});
  EXPECT_TRUE(d.columns[0].isPrimaryKey);
  EXPECT_TRUE(d.columns[1].notNull && d.columns[1].unique);
  EXPECT_EQ(d.columns[1].default_, "x");

  d = defOf("CREATE TABLE t (a INT, b INT, PRIMARY KEY (b, a))");
  // The key follows the order of the PRIMARY KEY clause, not that of the columns.
  EXPECT_EQ(d.primaryKey, (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(d.columns[0].isPrimaryKey && d.columns[1].isPrimaryKey);
}

// Literals and negated number literals give their text, NULL no default, and
// any other expression is refused rather than dropped.
TEST(BuildTableDef, DefaultsFromLiteralsOnly) {
  struct Case {
    const char* def;
    const char* text;  // nullptr: refused
  } cases[] = {{"5", "5"},      {"007", "7"},   {"TRUE", "true"}, {"2.50", "2.5"}, {"2.0", "2.0"},
               {"'a b'", "a b"}, {"-1", "-1"},  {"-2.50", "-2.5"}, {"- 007", "-7"}, {"NULL", ""},
               {"1 + 1", nullptr}, {"(2 + 3)", nullptr}, {"now()", nullptr}, {"-(1)", "-1"},
               {"- -1", nullptr}, {"NOT true", nullptr}};
  // The text is that of the parsed value, not of the source: 007 gives 7 and 2.50 gives 2.5, yet
  // 2.0 keeps its one decimal. Only one minus sign is folded, so -(1) passes and - -1 is refused.
  // NULL ends up as the empty string.
  for (const auto& c : cases) {
    std::string sql = std::string("CREATE TABLE t (a INT DEFAULT ") + c.def + ")";
    if (!c.text) {
      // A plain EXPECT_THROW would not check the message, so the exception is caught by hand;
      // reaching ADD_FAILURE means the builder accepted the expression.
      try {
        defOf(sql);
        ADD_FAILURE() << c.def << " was accepted";
      } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Unsupported DEFAULT expression for column 'a'") << c.def;
      }
      continue;
    }
    EXPECT_EQ(defOf(sql).columns[0].default_, c.text) << c.def;
  }
}

// Table-level checks are numbered from 0 in the order written; a column's check is named after its
// column and follows them, although here it is written first.
TEST(BuildTableDef, ChecksTableLevelFirstThenColumnLevel) {
  TableDef d = defOf("CREATE TABLE t (a INT CHECK (a > 0), CHECK (a < 10), CHECK (a <> 5))");
  ASSERT_EQ(d.checks.size(), 3u);
  EXPECT_EQ(d.checks[0].name, "check_0");
  EXPECT_EQ(exprToCatalogSql(d.checks[0].expr), "(a < 10)");
  EXPECT_EQ(d.checks[1].name, "check_1");
  EXPECT_EQ(d.checks[2].name, "check_a");
  EXPECT_EQ(exprToCatalogSql(d.checks[2].expr), "(a > 0)");
}

TEST(BuildTableDef, ForeignKeys) {
  TableDef d = defOf("CREATE TABLE t (x INT, y INT, FOREIGN KEY (x, y) REFERENCES p(u, v) ON DELETE CASCADE)");
  ASSERT_EQ(d.foreignKeys.size(), 1u);
  EXPECT_EQ(d.foreignKeys[0].refTable, "p");
  EXPECT_EQ(d.foreignKeys[0].refColumn, "u");
  EXPECT_EQ(d.foreignKeys[0].onDelete, "CASCADE");
  EXPECT_EQ(d.foreignKeys[0].onUpdate, "");
  for (const auto& c : d.columns) {
    EXPECT_EQ(c.refTable, "p");
    EXPECT_EQ(c.refColumn, "u");
  }
  // An inline REFERENCES is recorded on the column alone, so foreignKeys stays empty; the FOREIGN
  // KEY clause above is what fills it.
  d = defOf("CREATE TABLE t (x INT REFERENCES p(u), UNIQUE (x))");
  EXPECT_TRUE(d.foreignKeys.empty());
  EXPECT_EQ(d.columns[0].refTable, "p");
  EXPECT_TRUE(d.columns[0].unique);  // a table-level UNIQUE of one column is the column's UNIQUE
}

class TableStatementsTest : public testing::DatabaseTest {
 protected:
  TableStatementsTest() : DatabaseTest("tables") {}
};

// Indexes are filed under "table.column". The PRIMARY KEY and UNIQUE columns get theirs at
// creation, and the plain column gets none.
TEST_F(TableStatementsTest, KeyIndexesAreMadeAndDroppedWithTheirTable) {
  ASSERT_TRUE(run("CREATE TABLE t (a INT PRIMARY KEY UNIQUE, b TEXT UNIQUE, c INT)").success);
  ASSERT_TRUE(run("CREATE TABLE tx (a INT PRIMARY KEY)").success);
  EXPECT_EQ(ctx_->btreeIndexes.count("t.a"), 1u);
  EXPECT_EQ(ctx_->btreeIndexes.count("t.b"), 1u);
  EXPECT_EQ(ctx_->btreeIndexes.count("t.c"), 0u);
  // Added by hand as a longer index name under t. The drop has to take everything beginning with
  // "t.", while the dot keeps tx.a out of reach.
  ctx_->btreeIndexes["t.a.b"] = newBTreeIndex(32);
  ExecResult r = run("DROP TABLE t");
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.message, "");
  EXPECT_EQ(ctx_->btreeIndexes.count("t.a"), 0u);
  EXPECT_EQ(ctx_->btreeIndexes.count("t.a.b"), 0u);
  EXPECT_EQ(ctx_->btreeIndexes.count("tx.a"), 1u);
}

// Both tables hold a row with key 1, and the name of one begins with the other's, so the drop must
// match the whole table name to leave tx intact.
TEST_F(TableStatementsTest, DroppedTableLosesItsRows) {
  ASSERT_TRUE(run("CREATE TABLE t (a INT PRIMARY KEY, b TEXT NOT NULL)").success);
  ASSERT_TRUE(run("CREATE TABLE tx (a INT PRIMARY KEY)").success);
  ASSERT_TRUE(run("INSERT INTO t (a, b) VALUES (1, 'x')").success);
  ASSERT_TRUE(run("INSERT INTO tx (a) VALUES (1)").success);
  ASSERT_TRUE(run("DROP TABLE t").success);
  EXPECT_EQ(run("SELECT a FROM t").rows.size(), 0u);
  EXPECT_EQ(run("SELECT a FROM tx").rows.size(), 1u);
  // Without a definition the rows go in as written.
  EXPECT_TRUE(run("INSERT INTO t (a) VALUES (2)").success);
}

// Entries the catalog in memory does not hold (left by an open that could
// not use them) go with the table too; those of another table stay.
TEST_F(TableStatementsTest, DroppedTableTakesItsStoredEntriesAlong) {
  ASSERT_TRUE(run("CREATE TABLE b (id INT PRIMARY KEY, v TEXT)").success);
  // The first three entries belong to b, the last three to other tables. The trigger key of b:x
  // begins with "_schema:triggers:b:" just like b's own, so a prefix match alone would delete it;
  // the statement text names the real table.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"_schema:triggers:b:old", "CREATE TRIGGER old AFTER INSERT ON b AS DELETE FROM b"},
      {"_schema:policies:b:p", "CREATE POLICY p ON b USING (v = 'x')"},
      {"_schema:indexes:bv", "CREATE INDEX bv ON b (v)"},
      {"_schema:triggers:b:x:keep", "CREATE TRIGGER keep AFTER INSERT ON `b:x` AS DELETE FROM b"},
      {"_schema:policies:b:x:p", "CREATE POLICY p ON `b:x` USING (v = 'x')"},
      {"_schema:indexes:other", "CREATE INDEX other ON bb (v)"},
  };
  // Written straight to the store, so the catalog in memory does not learn of them.
  for (const auto& [key, text] : entries) ctx_->lsm->put(key, text);
  ctx_->lsm->put("_schema:rls:b", "enabled");
  ASSERT_TRUE(run("DROP TABLE b").success);
  // The first member of get()'s answer tells whether the key was found: entries 0 to 2 must be
  // gone, 3 to 5 still there.
  for (size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(ctx_->lsm->get(entries[i].first).first, i >= 3) << entries[i].first;
  EXPECT_FALSE(ctx_->lsm->get("_schema:rls:b").first);
}

TEST_F(TableStatementsTest, AlterTableAppendsPlainColumns) {
  ASSERT_TRUE(run("CREATE TABLE t (a INT)").success);
  ExecResult r = run("ALTER TABLE t ADD COLUMN c");
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.message, "ALTER TABLE t executed");
  const auto& cols = ctx_->tables.at("t").columns;
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[1].name, "c");
  // No type was written, so none is filled in.
  EXPECT_EQ(cols[1].type, "");
  // An unknown table gives a failed result with a message, not an exception.
  r = run("ALTER TABLE u ADD COLUMN c INT");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "Table 'u' does not exist");
}

}  // namespace
}  // namespace velmora
