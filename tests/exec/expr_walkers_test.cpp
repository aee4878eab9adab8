// What the three readers of expression trees answer for one table of
// expressions: whether a scan may test it while the store walks (it reads
// only the row), whether a correlated subquery may be keyed with it in its
// projection (it reads neither the enclosing row nor a subquery) or in its
// filter beside the correlation, and whether a plan projecting it reads the
// enclosing row or calls a function whose answer changes per call.
#include <gtest/gtest.h>

#include "db_fixture.h"
#include "eval_test_util.h"
#include "velmoradb/exec/eval/keyed_subquery.h"
#include "velmoradb/exec/eval/subquery_eval.h"
#include "velmoradb/exec/operators/row_stream.h"

namespace velmora::testing {
namespace {

class ExprWalkers : public DatabaseTest {
 protected:
  ExprWalkers() : DatabaseTest("exprwalkers") {}
};

// A column reference reads the enclosing row when lowering placed its table
// outside, or when it is qualified by "o" (the enclosing table here).
bool readsOuter(const IRExpr& field) {
  return field.fieldOuter > 0 || (field.fieldPath.size() >= 2 && field.fieldPath.front() == "o");
}

TEST_F(ExprWalkers, AnswersForEachKindOfExpression) {
  ASSERT_TRUE(run("CREATE TABLE t (k INT PRIMARY KEY, x INT, doc TEXT, body TEXT)").success);
  ASSERT_TRUE(run("CREATE TABLE g (k INT PRIMARY KEY, y INT)").success);
  struct Case {
    const char* expr;
    bool rowOnly;            // a scan may test it while the store walks
    bool keyedProject;       // a keyed subquery may project it
    bool keyedFilter;        // a keyed subquery may test it beside its correlation
    bool projectReadsOuter;  // a plan projecting it is correlated
    bool filterReadsOuter;   // a plan filtering by it is correlated
  };
  const Case cases[] = {
      {"x + 1", true, true, true, false, false},
      {"t.x * 2 - k", true, true, true, false, false},
      {"o.x + 1", true, false, true, true, true},
      {"zz + 1", true, true, true, true, true},
      {"-x", true, true, true, false, false},
      {"NOT (x = o.x)", true, false, true, true, true},
      {"x IS NULL OR doc <> 'a'", true, true, true, false, false},
      {"doc ->> 'tag'", true, true, true, false, false},
      {"o.doc ->> 'tag'", true, false, true, true, true},
      // Lists, nested ones included.
      {"x IN (1, 2, 3)", true, true, true, false, false},
      {"x IN (1, o.x)", true, false, true, true, true},
      {"x IN (1, (x + 1) * 2, coalesce(o.x, 3))", false, false, true, true, true},
      {"x NOT IN (1, 2)", true, true, true, false, false},
      // CASE in both forms, outer references in each part.
      {"CASE WHEN x > 1 THEN 1 ELSE 0 END", true, true, true, false, false},
      {"CASE WHEN o.x > 1 THEN 1 ELSE 0 END", true, false, true, true, true},
      {"CASE WHEN x > 1 THEN o.x ELSE 0 END", true, false, true, true, true},
      {"CASE WHEN x > 1 THEN 1 ELSE o.x END", true, false, true, true, true},
      {"CASE x WHEN 1 THEN 'a' ELSE 'b' END", true, true, true, false, false},
      {"CASE WHEN x > 1 THEN (SELECT 1) ELSE 0 END", false, false, false, false, false},
      // Function calls, volatile ones and outer references in arguments.
      {"upper(doc)", false, true, true, false, false},
      {"coalesce(x, o.x)", false, false, true, true, true},
      {"lower(upper(coalesce(doc, o.doc)))", false, false, true, true, true},
      {"nextval('s')", false, true, true, true, true},
      {"x + length(nextval('s'))", false, true, true, true, true},
      {"now()", false, true, true, true, true},
      {"body @@ 'word'", false, true, true, false, false},
      // Subqueries: independent, correlated, nested, volatile inside.
      {"(SELECT max(k) FROM g)", false, false, false, false, false},
      {"(SELECT max(k) FROM g WHERE g.k = o.k)", false, false, false, true, true},
      {"(SELECT max(k) FROM g WHERE g.k = t.x)", false, false, false, false, false},
      {"(SELECT max(y) FROM g WHERE g.k = zz)", false, false, false, true, true},
      {"EXISTS (SELECT 1 FROM g)", false, false, false, false, false},
      {"EXISTS (SELECT 1 FROM g WHERE g.y = o.x)", false, false, false, true, true},
      {"x IN (SELECT k FROM g)", false, false, false, false, false},
      {"x IN (SELECT k FROM g WHERE g.y = o.x)", false, false, false, true, true},
      {"(SELECT (SELECT o.x FROM g) FROM g)", false, false, false, true, true},
      {"(SELECT (SELECT max(k) FROM g) FROM g)", false, false, false, false, false},
      {"(SELECT nextval('s'))", false, false, false, true, true},
      {"x + (SELECT 1 FROM g WHERE EXISTS (SELECT 1 FROM g WHERE g.k = o.k))", false, false, false,
       true, true},
      // Aggregates and window calls, outer references in their parts.
      {"count(*)", false, true, true, false, false},
      {"sum(o.x)", false, false, true, true, true},
      {"count(*) FILTER (WHERE o.x > 1)", false, false, true, true, true},
      {"row_number() OVER (ORDER BY x)", false, false, true, true, false},
      {"row_number() OVER (PARTITION BY o.x ORDER BY k)", false, false, true, true, true},
      {"rank() OVER (PARTITION BY doc ORDER BY o.k)", false, false, true, true, true},
      {"lag(o.x) OVER (ORDER BY k)", false, false, true, true, true},
      {"lag(x, 1, o.x) OVER (ORDER BY k)", false, false, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(exprReadsOnlyRow(evaltest::sqlExpr(c.expr).get()), c.rowOnly);
    IRPlanPtr projected =
        evaltest::sqlPlan(std::string("SELECT ") + c.expr + " FROM t WHERE t.k = o.k");
    EXPECT_EQ(keyedSubqueryFor(*projected, readsOuter, false) != nullptr, c.keyedProject);
    IRPlanPtr filtered =
        evaltest::sqlPlan(std::string("SELECT 1 FROM t WHERE t.k = o.k AND (") + c.expr + ")");
    EXPECT_EQ(keyedSubqueryFor(*filtered, readsOuter, false) != nullptr, c.keyedFilter);
    IRPlanPtr plan = evaltest::sqlPlan(std::string("SELECT ") + c.expr + " FROM t");
    EXPECT_EQ(planReadsOuterRow(*plan, *ctx_), c.projectReadsOuter);
    plan = evaltest::sqlPlan(std::string("SELECT 1 FROM t WHERE ") + c.expr);
    EXPECT_EQ(planReadsOuterRow(*plan, *ctx_), c.filterReadsOuter);
  }
}

}  // namespace
}  // namespace velmora::testing
