// Catalog entries: their texts, the round trip of table definitions through
// them, and the restore over stores written by hand.
#include "velmoradb/exec/catalog/catalog_persist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "sql_script.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/exec/execute.h"
#include "velmoradb/exec/statements/table_stmts.h"
#include "velmoradb/plan/catalog_sql.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TableDef defOf(const std::string& sql) { return buildTableDef(*parse(sql)->stmts().front()); }

std::string describe(const TableDef& d) {
  std::string s = d.name + " pk[";
  for (const auto& k : d.primaryKey) s += k + ",";
  s += "] cols[";
  for (const auto& c : d.columns)
    s += c.name + ":" + c.type + (c.isPrimaryKey ? ":pk" : "") + (c.notNull ? ":nn" : "") + (c.unique ? ":uq" : "") +
         (c.autoIncrement ? ":ai" : "") + ":def=" + c.default_ + ":ref=" + c.refTable + "(" + c.refColumn + ")" +
         c.onDelete + "/" + c.onUpdate + ",";
  s += "] fks[";
  for (const auto& f : d.foreignKeys) s += f.refTable + "(" + f.refColumn + ")" + f.onDelete + "/" + f.onUpdate + ",";
  s += "] checks[";
  for (const auto& c : d.checks) s += c.name + "=" + exprToCatalogSql(c.expr) + ",";
  return s + "]";
}

// What a table is must read back as the same definition from its entry.
TEST(CatalogPersist, TableEntriesReadBackAsTheSameDefinition) {
  const char* corpus[] = {
      "CREATE TABLE t (a INT PRIMARY KEY, b TEXT UNIQUE NOT NULL DEFAULT 'x')",
      "CREATE TABLE t (a INT, b INT, PRIMARY KEY (b, a))",
      "CREATE TABLE t (a INT PRIMARY KEY, b INT, PRIMARY KEY (b))",
      "CREATE TABLE t (a INT CHECK (a > 0), CHECK (a < 10), CHECK (a <> 5))",
      "CREATE TABLE t (x INT, y INT, FOREIGN KEY (x, y) REFERENCES p(u, v) ON DELETE CASCADE)",
      "CREATE TABLE t (x INT REFERENCES p(u) ON UPDATE SET NULL, y INT REFERENCES q ON DELETE RESTRICT)",
      "CREATE TABLE t (x INT, FOREIGN KEY (x) REFERENCES p(u) ON UPDATE CASCADE, FOREIGN KEY REFERENCES r(s))",
      "CREATE TABLE t (id SERIAL PRIMARY KEY, v VECTOR(3), d DECIMAL(10), f FLOAT DEFAULT 2.50, g INT DEFAULT 007)",
      "CREATE TABLE `order` (`select` INT PRIMARY KEY, `my col` TEXT DEFAULT 'it\\'s \\\\ \\n here', `ü` INT)",
      "CREATE TABLE t (a INT DEFAULT -1, b INT DEFAULT NULL, c BOOLEAN DEFAULT TRUE, d TEXT CHECK (d LIKE 'a%'))",
      ("CREATE TABLE t (a INT, b TEXT, CHECK ((a + 1) * 2 > length(b) OR b IS NULL), "
       "CHECK (a IN (1, 2, 3) AND NOT (b = 'z')), c INT CHECK (c BETWEEN 1 AND 9))"),
      "CREATE TABLE t (y `a b`, z `(`, w `x(5)`, v `int`(4), u `VECTOR`)",
  };
  for (const char* sql : corpus) {
    TableDef def = defOf(sql);
    std::string text = tableEntryText(def);
    TableDef back = buildTableDef(*parse(text)->stmts().front());
    EXPECT_EQ(describe(back), describe(def)) << sql << "\n  entry: " << text;
  }
}

TEST(CatalogPersist, TableEntryTextOfAPlainTable) {
  EXPECT_EQ(tableEntryText(defOf("CREATE TABLE t (id INT PRIMARY KEY AUTO_INCREMENT, name TEXT NOT NULL UNIQUE "
                                 "DEFAULT 'a\\'b', p INT REFERENCES par(id))")),
            "CREATE TABLE t (id INT PRIMARY KEY AUTO_INCREMENT, name TEXT NOT NULL UNIQUE DEFAULT 'a\\'b', "
            "p INT REFERENCES par(id))");
}

// The write-time check refuses, before anything is stored, a definition
// without a text form, a text that does not parse and one that reads back as
// another definition; a definition that reads back gets its text.
TEST(CatalogPersist, EntriesAreCheckedBeforeTheyAreStored) {
  auto isView = [](const Node& s) { return s.kind == NodeKind::nkCreateView; };
  struct Case {
    std::function<std::string()> render;
    const char* refusal;  // the message starts with it; empty: accepted
  } cases[] = {
      {[] { return std::string("CREATE VIEW v AS SELECT 1"); }, ""},
      {[]() -> std::string { throw ValueError("no text form"); }, "Cannot store the definition of view 'v': no text form"},
      {[] { return std::string("CREATE VIEW v AS SELECT (1"); },
       "Cannot store the definition of view 'v': its catalog text does not parse back (Expected tkRParen"},
      {[] { return std::string("CREATE TABLE v (a INT)"); },
       "Cannot store the definition of view 'v': its catalog text reads back as another definition: CREATE TABLE v"},
  };
  for (const auto& c : cases) {
    try {
      std::string text = checkedEntryText("view 'v'", c.render, isView);
      EXPECT_STREQ(c.refusal, "");
      EXPECT_EQ(text, c.render());
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.refusal, 0), 0u) << e.what();
      EXPECT_STRNE(c.refusal, "");
    }
  }
  // A CHECK that reads back as another tree is refused as well.
  TableDef def = defOf("CREATE TABLE t (a INT CHECK (a > 0))");
  def.checks[0].expr = parse("SELECT (a > 0) AS x")->stmts().front()->selResult().front();
  EXPECT_THROW(checkedTableEntryText(def), ValueError);
  def.checks[0].expr->alias.clear();
  EXPECT_EQ(checkedTableEntryText(def), "CREATE TABLE t (a INT CHECK ((a > 0)))");
}

// A view, policy, index or trigger whose entry text would not read back as
// itself is refused with the write-time check's message, and neither the
// catalog in memory nor the store changes.
TEST(CatalogPersist, UnreadableViewPolicyIndexAndTriggerEntriesChangeNothing) {
  std::string dir = testing::freshTempDir("unreadable_entries");
  auto store = newLSMTree(dir, kDefaultMemtableSize);
  auto ctx = newExecutionContext(store);
  ASSERT_TRUE(executeQuery(ctx, parse("CREATE TABLE a (id INT PRIMARY KEY, m TEXT)")).success);
  auto nan = [] {
    NodePtr n = newNode(NodeKind::nkFloatLit);
    n->floatVal() = std::nan("");
    return n;
  };
  struct Case {
    const char* sql;
    std::function<void(Node&)> spoil;
    const char* refusal;
  } cases[] = {
      {"CREATE VIEW v AS SELECT 1", [&](Node& s) { s.cvQuery()->selResult()[0] = nan(); },
       "Cannot store the definition of view 'v': "},
      {"CREATE POLICY p ON a USING (m = 'x')", [&](Node& s) { s.cpUsing() = nan(); },
       "Cannot store the definition of policy 'p': "},
      {"CREATE INDEX i ON a (m)", [](Node& s) { s.ciColumns()[0] = "m`x"; },
       "Cannot store the definition of index 'i': "},
      {"CREATE TRIGGER t AFTER INSERT ON a AS SELECT 1", [](Node& s) { s.trigAction()->strVal() = "SELECT 1; SELECT 2"; },
       "Cannot store the definition of trigger 't': its catalog text does not parse back"},
      {"CREATE TRIGGER t AFTER INSERT ON a AS SELECT 1", [](Node& s) { s.trigAction()->strVal() = "  SELECT 1"; },
       "Cannot store the definition of trigger 't': its catalog text reads back as another definition"},
  };
  for (const auto& c : cases) {
    NodePtr list = parse(c.sql);
    c.spoil(*list->stmts().front());
    ExecResult r = executeQuery(ctx, list);
    EXPECT_FALSE(r.success) << c.sql;
    EXPECT_EQ(r.message.rfind(c.refusal, 0), 0u) << r.message;
  }
  EXPECT_TRUE(ctx->views.empty());
  EXPECT_TRUE(ctx->policies["a"].empty());
  EXPECT_TRUE(ctx->indexDefs.empty());
  EXPECT_EQ(ctx->btreeIndexes.count("a.m`x"), 0u);
  EXPECT_TRUE(ctx->tables.at("a").triggers.empty());
  // Only CREATE TABLE wrote: its entry and the marker of its key spellings.
  for (const auto& [k, v] : store->scanPrefix("_schema:"))
    EXPECT_TRUE(k.rfind("_schema:migrations:", 0) == 0 || k == std::string(kSpellingMarkerPrefix) + "a") << k;
  ctx.reset();
  store->close();
  fs::remove_all(dir);
}

class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::freshTempDir("restore"); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

// Entries in the numbered form, written straight into a store, come back;
// a trigger of an unknown table is skipped.
TEST_F(RestoreTest, HandWrittenEntriesComeBackAndATriggerOfNoTableIsSkipped) {
  {
    auto store = newLSMTree(dir_, kDefaultMemtableSize);
    store->put("_schema:migrations:1", "CREATE TABLE a (id INT PRIMARY KEY, name TEXT)");
    store->put("_schema:migrations:3", "CREATE TABLE c (z INT UNIQUE)");
    store->put("_schema:migrations:record:m1", "m1|x|1|u|2|false");
    store->put("_schema:triggers:a:tr", "CREATE TRIGGER tr AFTER INSERT ON a AS INSERT INTO log (m) VALUES ('x')");
    store->put("_schema:triggers:zz:tr2", "CREATE TRIGGER tr2 AFTER INSERT ON zz AS SELECT 1");
    store->put("_schema:users:bob", "CREATE USER bob WITH PASSWORD 'hunter2' NOSUPERUSER");
    store->put("_schema:policies:a:p1", "CREATE POLICY p1 ON a FOR SELECT USING ((name = 'x'))");
    store->put("a.id=1", "name=x");
    store->close();
  }
  auto store = newLSMTree(dir_, kDefaultMemtableSize);
  auto ctx = newExecutionContext(store);
  ASSERT_EQ(ctx->tables.size(), 2u);
  EXPECT_EQ(ctx->tables.at("a").primaryKey, std::vector<std::string>{"id"});
  ASSERT_EQ(ctx->tables.at("a").triggers.size(), 1u);
  EXPECT_EQ(ctx->tables.at("a").triggers[0].event, "insert");
  EXPECT_EQ(ctx->tables.at("a").triggers[0].timing, "after");
  EXPECT_EQ(ctx->btreeIndexes.at("a.id")->get("1").size(), 1u);
  EXPECT_EQ(ctx->btreeIndexes.count("c.z"), 1u);
  ASSERT_EQ(ctx->policies.at("a").size(), 1u);
  EXPECT_EQ(exprToCatalogSql(ctx->policies.at("a")[0].using_), "(name = 'x')");
  // The clear password was replaced by its hash, in memory and in the store.
  ASSERT_EQ(ctx->users.count("bob"), 1u);
  EXPECT_TRUE(isPasswordHashText(ctx->users.at("bob").passwordHash));
  auto [found, text] = store->get("_schema:users:bob");
  ASSERT_TRUE(found);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text, userEntryText(ctx->users.at("bob")));
  ctx.reset();
  store->close();
}

// An entry that cannot be read fails the open, naming its key and the
// parser's complaint, instead of dropping its table while the rows stay.
TEST_F(RestoreTest, UnreadableEntryFailsTheOpen) {
  const std::pair<const char*, const char*> cases[] = {
      {"_schema:migrations:2", "CREATE TABLE ((("},
      {"_schema:views:v", "CREATE VIEW v AS SELEC 1"},
      {"_schema:policies:a:p", ""},
  };
  for (const auto& [key, text] : cases) {
    fs::remove_all(dir_);
    {
      auto store = newLSMTree(dir_, kDefaultMemtableSize);
      store->put("_schema:migrations:1", "CREATE TABLE a (id INT PRIMARY KEY)");
      store->put(key, text);
      store->put("a.id=1", "id=1");
      store->close();
    }
    auto store = newLSMTree(dir_, kDefaultMemtableSize);
    try {
      newExecutionContext(store);
      ADD_FAILURE() << key << " was not refused";
    } catch (const ValueError& e) {
      std::string message = e.what();
      EXPECT_EQ(message.rfind(std::string("Cannot read catalog entry '") + key + "': ", 0), 0u) << message;
    }
    store->close();
  }
}

// Entries flushed into table files come back, and DROP TABLE removes every
// entry that defines the name (also a stray second one).
TEST_F(RestoreTest, FlushedEntriesComeBackAndDropRemovesEveryDefinition) {
  {
    auto store = newLSMTree(dir_, kDefaultMemtableSize);
    auto ctx = newExecutionContext(store);
    for (const char* sql : {"CREATE TABLE a (x INT)", "CREATE TABLE b (y INT)", "DROP TABLE a",
                            "CREATE TABLE c (z INT)"})
      ASSERT_TRUE(executeQuery(ctx, parse(sql)).success) << sql;
    store->put("_schema:migrations:9", "CREATE TABLE c (old INT)");
    ctx.reset();
    store->close();  // flushes the memtable into a table file
  }
  {
    auto store = newLSMTree(dir_, kDefaultMemtableSize);
    auto ctx = newExecutionContext(store);
    EXPECT_EQ(ctx->tables.count("a"), 0u);
    ASSERT_EQ(ctx->tables.count("b"), 1u);
    ASSERT_EQ(ctx->tables.count("c"), 1u);
    // "_schema:migrations:9" sorts after the others, so its definition wins.
    EXPECT_EQ(ctx->tables.at("c").columns[0].name, "old");
    ASSERT_TRUE(executeQuery(ctx, parse("DROP TABLE c")).success);
    ctx.reset();
    store->close();
  }
  auto store = newLSMTree(dir_, kDefaultMemtableSize);
  auto ctx = newExecutionContext(store);
  EXPECT_EQ(ctx->tables.count("c"), 0u);
  EXPECT_EQ(ctx->tables.count("b"), 1u);
  ctx.reset();
  store->close();
}

// A new table never takes the number of another table's entry.
TEST_F(RestoreTest, NewTablesNeverOverwriteAnotherTablesEntry) {
  auto store = newLSMTree(dir_, kDefaultMemtableSize);
  auto ctx = newExecutionContext(store);
  for (const char* sql : {"CREATE TABLE a (x INT)", "CREATE TABLE b (y INT)", "DROP TABLE a", "CREATE TABLE c (z INT)",
                          "CREATE TABLE d (w INT)"})
    ASSERT_TRUE(executeQuery(ctx, parse(sql)).success) << sql;
  std::set<std::string> names;
  for (const auto& [k, v] : store->scanPrefix(kTableEntryPrefix)) names.insert(parse(v)->stmts()[0]->crtName());
  EXPECT_EQ(names, (std::set<std::string>{"b", "c", "d"}));
  ctx.reset();
  store->close();
}

// An entry under a key with trailing non-digits is read, and the next write
// of its table moves it to a proper number.
TEST_F(RestoreTest, OddlyNumberedEntryIsRenumberedAtItsNextWrite) {
  {
    auto store = newLSMTree(dir_, kDefaultMemtableSize);
    store->put("_schema:migrations:1x", "CREATE TABLE a (x INT)");
    store->close();
  }
  auto store = newLSMTree(dir_, kDefaultMemtableSize);
  auto ctx = newExecutionContext(store);
  ASSERT_EQ(ctx->tables.count("a"), 1u);
  ASSERT_TRUE(executeQuery(ctx, parse("ALTER TABLE a ADD COLUMN y INT")).success);
  std::vector<std::string> keys;
  for (const auto& [k, v] : store->scanPrefix(kTableEntryPrefix)) keys.push_back(k);
  EXPECT_EQ(keys, std::vector<std::string>{"_schema:migrations:1"});
  ctx.reset();
  store->close();
}

}  // namespace
}  // namespace velmora
