/*
 * Checks how a table scan turns stored key/value entries into rows. The tests write raw entries
 * such as "t.id=1" with "name=Ann,age=30" straight into the store, run execScan and compare the
 * cells as text. Others first set state on the context that the scan consults: WITH results,
 * users, policies and the outer row of a subquery. For an ordinary user, stored rows need a read
 * grant and must also meet the policies' conditions, while WITH results need no grant. The last
 * tests cover the helpers that collect correlated tables and look up definitions.
 */
#include "velmoradb/exec/operators/table_scan.h"

#include <gtest/gtest.h>

#include <map>

#include "eval_test_util.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/exec/catalog/plan_catalog.h"
#include "velmoradb/exec/operators/plan_exec.h"

namespace velmora {
namespace {

using evaltest::column;
using evaltest::sqlExpr;
using evaltest::sqlExprNode;
using evaltest::StoreFixture;
using evaltest::textRow;

std::map<std::string, std::string> texts(const ValueRow& row) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : row) out[k] = valueToString(v);
  return out;
}

TEST(ExecScan, DecodesTheTablesRowsOnly) {
  StoreFixture f;
  f.put("t.id=1", "name=Ann,age=30");
  f.put("t.id=2", "name=Bob,id=99");
  f.put("t2.id=1", "name=Other");
  f.put("t_x.id=1", "name=Other");
  f.put("t.id=3", "name=Gone");
  f.ctx->lsm->del("t.id=3");
  f.put("t.id=1", "name=Ann,age=31");  // only the newest value counts

  auto rows = execScan(f.ctx, "t");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(texts(rows[0]), (std::map<std::string, std::string>{
                                {"$key", "id=1"}, {"$value", "name=Ann,age=31"}, {"id", "1"}, {"name", "Ann"}, {"age", "31"}}));
  // The key's value wins over a same-named column of the row text.
  EXPECT_EQ(valueToString(rows[1].at("id")), "2");
  for (const auto& [k, v] : rows[0]) EXPECT_EQ(v.kind(), ValueKind::vkString) << k;
  EXPECT_TRUE(execScan(f.ctx, "missing").empty());
}

TEST(ExecScan, KeyColumnsAreRestoredExactly) {
  StoreFixture f;
  // Composite key, values with escaped separators and ":" inside a value.
  f.put("c.a=1:b=x\\,y", "v=1");
  // The stored text has two backslashes before N, which decode to one. The 30 after the first
  // colon starts no name=value pair, so it stays part of a.
  f.put("c.a=2:30:b=\\\\N", "v=2");
  f.put("e.k=a\\=b\\\\c", "v= padded ");
  auto rows = execScan(f.ctx, "c");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(valueToString(rows[0].at("a")), "1");
  EXPECT_EQ(valueToString(rows[0].at("b")), "x,y");
  EXPECT_EQ(valueToString(rows[0].at("$key")), "a=1:b=x\\,y");
  EXPECT_EQ(valueToString(rows[1].at("a")), "2:30");
  EXPECT_EQ(valueToString(rows[1].at("b")), "\\N");
  auto single = execScan(f.ctx, "e");
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(valueToString(single[0].at("k")), "a=b\\c");
  EXPECT_EQ(valueToString(single[0].at("v")), " padded ");
}

TEST(ExecScan, WithResultHidesTheTable) {
  StoreFixture f;
  f.put("t.id=1", "name=Stored");
  f.ctx->cteResults["t"] = {textRow({{"name", "FromWith"}})};
  f.ctx->currentUser = "nobody";  // no grant: would hide stored rows, not WITH rows
  auto rows = execScan(f.ctx, "t");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(texts(rows[0]), (std::map<std::string, std::string>{{"name", "FromWith"}}));
}

// Two stored rows, one per owner, with root as superuser and ann as ordinary user. Grants are
// entries in the store, whereas users and policies sit in the context's maps; visible() then shows
// which ids survive a scan.
class PolicyScan : public ::testing::Test {
 protected:
  void SetUp() override {
    f.put("t.id=1", "owner=ann");
    f.put("t.id=2", "owner=bob");
    f.ctx->users["root"] = User{"root", "", true, {}};
    f.ctx->users["ann"] = User{"ann", "", false, {}};
  }
  void grant(const std::string& user) { f.put(grantEntryKey("t", "SELECT", user), "granted"); }
  void addPolicy(const std::string& command, const char* usingSql) {
    Policy p;
    p.name = "p" + std::to_string(f.ctx->policies["t"].size());
    p.table = "t";
    p.command = command;
    if (usingSql) p.using_ = sqlExprNode(usingSql);
    f.ctx->policies["t"].push_back(p);
  }
  std::vector<std::string> visible() { return column(execScan(f.ctx, "t"), "id"); }

  StoreFixture f;
};

// One policy, seen by different users. With no current user or a superuser, neither grant nor
// policy limits the rows. Ann gets an empty result rather than an error until she is granted
// SELECT, and then only row 1 meets the condition.
TEST_F(PolicyScan, WhoSeesWhat) {
  addPolicy("SELECT", "owner = 'ann'");
  EXPECT_EQ(visible(), (std::vector<std::string>{"1", "2"})) << "no current user";
  f.ctx->currentUser = "root";
  EXPECT_EQ(visible(), (std::vector<std::string>{"1", "2"})) << "superuser";
  f.ctx->currentUser = "ann";
  EXPECT_TRUE(visible().empty()) << "no read grant";
  grant("ann");
  EXPECT_EQ(visible(), (std::vector<std::string>{"1"}));
  f.ctx->currentUser = "stranger";  // not in the catalog: every policy applies
  grant("stranger");
  EXPECT_EQ(visible(), (std::vector<std::string>{"1"}));
}

TEST_F(PolicyScan, WhichPoliciesApply) {
  f.ctx->currentUser = "ann";
  grant("ann");
  addPolicy("INSERT", "owner = 'nobody'");
  addPolicy("ALL", nullptr);
  EXPECT_EQ(visible(), (std::vector<std::string>{"1", "2"})) << "INSERT policies and empty USING hide nothing";
  addPolicy("ALL", "id = 1 OR id = 2");
  addPolicy("SELECT", "owner = 'bob'");
  EXPECT_EQ(visible(), (std::vector<std::string>{"2"})) << "policies combine with AND";
  addPolicy("select", "owner = 'nobody'");  // commands match exactly
  EXPECT_EQ(visible(), (std::vector<std::string>{"2"}));

  const ValueRow annRow = textRow({{"id", "1"}, {"owner", "ann"}});
  // For UPDATE only the ALL policy with a USING condition applies.
  EXPECT_TRUE(passesPolicy(f.ctx, "t", "UPDATE", annRow));
  EXPECT_FALSE(passesPolicy(f.ctx, "t", "UPDATE", textRow({{"id", "3"}})));
  EXPECT_FALSE(passesPolicy(f.ctx, "t", "SELECT", annRow));
}

// The unknown column reads as NULL, so the comparison is NULL rather than true, and only true lets
// a row through.
TEST_F(PolicyScan, NullConditionHidesTheRow) {
  f.ctx->currentUser = "ann";
  grant("ann");
  addPolicy("SELECT", "missing_column = 'x'");
  EXPECT_TRUE(visible().empty());
}

// The condition is evaluated with the outer row set aside. If it leaked in, o.tenant would equal
// 'ann' and both rows would show.
TEST_F(PolicyScan, UsingSeesNoOuterRow) {
  f.ctx->currentUser = "ann";
  grant("ann");
  addPolicy("SELECT", "o.tenant = 'ann'");
  f.ctx->outerRow = {{"o.tenant", "ann"}};
  EXPECT_TRUE(visible().empty());
  // The outer row is back once the scan is done.
  EXPECT_EQ(f.ctx->outerRow.at("o.tenant"), "ann");
}

// A condition that reads its own table would recurse without end, so an open PolicyScope makes a
// second entry for the same table throw. The inner braces close the scope before the last check.
TEST_F(PolicyScan, ReenteringATablesPoliciesFails) {
  f.ctx->currentUser = "ann";
  grant("ann");
  addPolicy("SELECT", "owner = 'ann'");
  {
    // As if a policy condition of t were scanning t again.
    PolicyScope outer(*f.ctx, "t");
    EXPECT_THROW(execScan(f.ctx, "t"), ValueError);
    EXPECT_THROW(passesPolicy(f.ctx, "t", "SELECT", textRow({{"owner", "ann"}})), ValueError);
    EXPECT_TRUE(execScan(f.ctx, "other").empty());  // other tables are fine
  }
  // Once the scope is closed (also after an error) the table reads again.
  EXPECT_EQ(visible(), (std::vector<std::string>{"1"}));
}

TEST(ExecScan, AddsOuterColumnsUnderQualifiedNames) {
  StoreFixture f;
  f.put("t.id=1", "v=x");
  f.ctx->outerRow = {{"u.id", "5"}, {"id", "5"}, {"$key", "id=5"}};
  auto rows = execScan(f.ctx, "t");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(valueToString(rows[0].at("u.id")), "5");
  EXPECT_EQ(valueToString(rows[0].at("id")), "1");
  EXPECT_EQ(rows[0].count("u.$key"), 0u);

  // Only unqualified names: the tables come from the subquery's plan.
  f.ctx->outerRow = {{"name", "n"}};
  // The outer row no longer names a table, so the qualifiers o and u are taken from the condition
  // in this plan, and name is added once under each.
  f.ctx->outerPlan = evaltest::sqlPlan("SELECT 1 FROM t WHERE o.user_id = u.id");
  rows = execScan(f.ctx, "t");
  EXPECT_EQ(valueToString(rows[0].at("o.name")), "n");
  EXPECT_EQ(valueToString(rows[0].at("u.name")), "n");

  f.ctx->outerRow = {{"$agg_irCount_0", "1"}};
  rows = execScan(f.ctx, "t");
  // The four cells are $key, $value, id and v: the aggregate's cell adds nothing, although
  // outerPlan is still set.
  EXPECT_EQ(rows[0].size(), 4u);
}

TEST(CollectCorrelatedTables, VisitsExpressionsAndPlans) {
  std::vector<std::string> tables{"a"};
  collectCorrelatedTables(sqlExpr("a.x = b.y AND c.z > 1 OR w = 2 AND s.t.c = 1").get(), tables);
  // The list already holds a, so a.x adds no second entry. The bare w adds nothing, and s.t.c
  // contributes its first part, s.
  EXPECT_EQ(tables, (std::vector<std::string>{"a", "b", "c", "s"}));
  std::vector<std::string> fromPlan;
  collectCorrelatedTablesFromPlan(evaltest::sqlPlan("SELECT p.a FROM t WHERE q.b = 1 ORDER BY r.c LIMIT 2").get(),
                                  fromPlan);
  // The order follows the walk: select list, then ORDER BY, then WHERE. The FROM table t is not
  // collected.
  EXPECT_EQ(fromPlan, (std::vector<std::string>{"p", "r", "q"}));
}

TEST(GetTableDef, CopiesOrMakesAnEmptyDefinition) {
  StoreFixture f;
  TableDef def;
  def.name = "t";
  def.columns.push_back(ColumnDef{});
  def.columns.back().name = "id";
  f.ctx->tables["t"] = def;
  EXPECT_EQ(getTableDef(f.ctx, "t").columns.size(), 1u);
  TableDef missing = getTableDef(f.ctx, "nope");
  EXPECT_EQ(missing.name, "nope");
  EXPECT_TRUE(missing.columns.empty());
  EXPECT_TRUE(missing.primaryKey.empty());
  // The lookup must not insert: operator[] on the map would leave an empty table behind in the
  // catalog.
  EXPECT_EQ(f.ctx->tables.count("nope"), 0u);
}

}  // namespace
}  // namespace velmora
