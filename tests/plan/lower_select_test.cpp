// SELECT lowering: plan shapes clause by clause, limits, grouping, joins,
// FROM forms, and the output column names.
#include "velmoradb/plan/lower_select.h"

#include <gtest/gtest.h>

#include "ir_printer.h"
#include "velmoradb/core/errors.h"

namespace velmora {
namespace {

using testing::parseStatementText;
using testing::printPlan;

// `query` is a full statement and `plan` the exact printPlan text of its lowered form.
struct Case {
  const char* query;
  const char* plan;
};

TEST(LowerSelectTest, PlanShapes) {
  // Read a plan from the inside out to follow the rows: Scan, Filter, GroupBy with its HAVING,
  // Sort, Project, Limit. Sort sits below Project and so works on input columns. Joins nest to the
  // left, so t1 JOIN t2 LEFT JOIN t3 has the first join as the left input of the second. A derived
  // table becomes the source plan directly and its alias is not printed, except on a join, where
  // the alias of a lateral or comma-joined right side appears. Counts and offsets that are not
  // plain integers are ignored: LIMIT 2.5 prints "all 0".
  const Case cases[] = {
      {"SELECT 1", "Project([1] [col0] Scan())"},
      {"SELECT a FROM t WHERE b > 1 ORDER BY a DESC LIMIT 5 OFFSET 2",
       "Limit(5 2 Project([a] [a] Sort([a] [F] Filter((> b 1) Scan(t)))))"},
      {"SELECT a FROM t ORDER BY a, b DESC", "Project([a] [a] Sort([a b] [T F] Scan(t)))"},
      {"SELECT u.a FROM t AS u", "Project([u.a] [u.a] Scan(t AS u))"},
      // Aggregates without GROUP BY group the whole input; HAVING applies to its one row.
      {"SELECT count(*) FROM t HAVING count(*) > 1",
       "Project([(irCount *)] [count(*)] GroupBy(gskNone [] aggs=[(irCount *)] having=(> (irCount *) 1) "
       "Scan(t)))"},
      {"SELECT a, count(*) FROM t GROUP BY a HAVING count(*) > 1",
       "Project([a (irCount *)] [a count(*)] GroupBy(gskNone [a] aggs=[(irCount *)] "
       "having=(> (irCount *) 1) Scan(t)))"},
      {"SELECT a, sum(x) * 2 FROM t GROUP BY a",
       "Project([a (* (irSum x) 2)] [a col1] GroupBy(gskNone [a] aggs=[(irSum x)] Scan(t)))"},
      {"SELECT a, b, count(DISTINCT c) FROM t GROUP BY ROLLUP (a, b)",
       "Project([a b (irCount DISTINCT c)] [a b count(\"c\")] GroupBy(gskRollup [a b] "
       "aggs=[(irCount DISTINCT c)] Scan(t)))"},
      {"SELECT a, sum(x) FROM t GROUP BY GROUPING SETS ((a), ())",
       "Project([a (irSum x)] [a sum(\"x\")] GroupBy(gskGroupingSets [] aggs=[(irSum x)] "
       "sets=[[a] []] Scan(t)))"},
      {"SELECT * FROM (SELECT a FROM t) AS s", "Project([*] [*] Project([a] [a] Scan(t)))"},
      {"SELECT * FROM t1 JOIN t2 ON t1.id = t2.id LEFT JOIN t3 ON t2.k = t3.k",
       "Project([*] [*] Join(jkLeft (= t2.k t3.k) Join(jkInner (= t1.id t2.id) Scan(t1) "
       "Scan(t2)) Scan(t3)))"},
      {"SELECT * FROM a, b AS c",
       "Project([*] [*] Join(jkCross AS c <none> Scan(a) Scan(b AS c)))"},
      {"SELECT * FROM t LEFT JOIN LATERAL (SELECT b FROM u WHERE u.a = t.a) AS s ON true",
       "Project([*] [*] Join(jkLeft LATERAL AS s true Scan(t) Project([b] [b] Filter((= u.a "
       "t.a) Scan(u)))))"},
      {"SELECT DISTINCT a FROM t LIMIT 0", "Limit(0 0 ProjectDistinct([a] [a] Scan(t)))"},
      {"SELECT a FROM t OFFSET 3", "Limit(all 3 Project([a] [a] Scan(t)))"},
      {"SELECT a FROM t LIMIT 2.5", "Limit(all 0 Project([a] [a] Scan(t)))"},
      {"SELECT a FROM t LIMIT 1 + 1 OFFSET ?", "Limit(all 0 Project([a] [a] Scan(t)))"},
      {"SELECT * FROM t PIVOT (sum(v) FOR k IN ('x', 'y'))",
       "Project([*] [*] Pivot((irSum v) k [x y] Scan(t)))"},
      {"SELECT * FROM (SELECT k, v FROM t) AS s PIVOT (max(v) FOR k IN ('x'))",
       "Project([*] [*] Pivot((irMax v) k [x] Project([k v] [k v] Scan(t))))"},
      {"SELECT * FROM t UNPIVOT (val FOR col IN (a, b))",
       "Project([*] [*] Unpivot(val col [a b] Project([*] [*] Scan(t))))"},
      {"SELECT * FROM GRAPH_TABLE (g MATCH (x)-[knows]->(y) ALGORITHM BFS START 7 COLUMNS "
       "(id, n.name))",
       "Project([*] [*] Graph(g bfs start=7 end=y edge=knows depth=-1 [id n.name]))"},
      {"SELECT * FROM GRAPH_TABLE (g START 1 END 9 MAXDEPTH 3)",
       "Project([*] [*] Graph(g bfs start=1 end=9 edge= depth=3 []))"},
  };
  for (const auto& c : cases) {
    // The query text is attached to a mismatch, since two long plans alone don't show which row
    // failed.
    EXPECT_EQ(printPlan(lowerSelect(parseStatementText(c.query))), c.plan) << c.query;
  }
}

TEST(LowerSelectTest, JoinsStartWithTheirDefaults) {
  IRPlanPtr p = lowerSelect(parseStatementText("SELECT * FROM a JOIN b ON a.x = b.x"));
  // Without LIMIT or OFFSET the root is the Project node, so the join is its direct source.
  const IRPlanPtr& join = p->projectSource;
  // Asserted before the fields are read, because the checks below mean something only for a join
  // node.
  ASSERT_EQ(join->kind, IRPlanKind::irpkJoin);
  EXPECT_EQ(join->joinStrategy, JoinStrategy::jsNestedLoop);
  EXPECT_TRUE(join->joinHashCol.empty());
  EXPECT_FALSE(join->joinLateral);
}

// Separates three cases: no LIMIT but an OFFSET, an explicit LIMIT 0, and neither clause. The
// first two store the same count and differ in the flag alone.
TEST(LowerSelectTest, LimitWithoutCount) {
  IRPlanPtr offsetOnly = lowerSelect(parseStatementText("SELECT a FROM t OFFSET 3"));
  EXPECT_EQ(offsetOnly->limitCount, 0);
  // Code that reads the count must test this flag first; otherwise a query with only an OFFSET
  // would return no rows.
  EXPECT_FALSE(offsetOnly->limitHasCount);
  IRPlanPtr zero = lowerSelect(parseStatementText("SELECT a FROM t LIMIT 0"));
  EXPECT_EQ(zero->limitCount, 0);
  EXPECT_TRUE(zero->limitHasCount);
  // With neither clause no Limit node is built, and the projection is the root.
  EXPECT_EQ(lowerSelect(parseStatementText("SELECT a FROM t"))->kind, IRPlanKind::irpkProject);
}

// Traversal end points given as a string or written in capitals.
TEST(LowerSelectTest, GraphTraversalFields) {
  // The parsed query supplies a valid graph table node, whose start and algorithm are then
  // overwritten with values to test.
  NodePtr sel = parseStatementText("SELECT * FROM GRAPH_TABLE (g START 1)");
  NodePtr g = sel->selFrom();
  NodePtr text = newNode(NodeKind::nkStringLit);
  text->strVal() = "7";
  g->gtStart() = text;
  g->gtAlgo() = "DIJKSTRA";
  IRPlanPtr p = lowerSelect(sel)->projectSource;
  // A string literal as start point leaves the field empty, even though its text is "7". The
  // integer in START 7 comes through as 7 in PlanShapes.
  EXPECT_EQ(p->graphStartNode, "");
  // The algorithm name is lowered to small letters, so later comparisons need only one spelling.
  EXPECT_EQ(p->graphAlgo, "dijkstra");
}

// A null statement gives a null plan, while a statement that is present but can't be lowered
// throws. Callers thus have two outcomes to handle.
TEST(LowerSelectTest, SetOperationsAndOtherKindsHaveNoPlan) {
  EXPECT_EQ(lowerSelect(nullptr), nullptr);
  EXPECT_THROW(lowerSelect(parseStatementText("SELECT a FROM t UNION SELECT b FROM u")),
               ValueError);
  // The outer SELECT is fine here. The error comes from the set operation in the derived table and
  // must pass through the outer call.
  EXPECT_THROW(lowerSelect(parseStatementText("SELECT * FROM (SELECT 1 UNION SELECT 2) AS s")),
               ValueError);
  EXPECT_THROW(lowerSelect(parseStatementText("DELETE FROM t")), ValueError);
}

// ORDER BY keys that name an output column sort by that item's expression,
// since the sort runs on the rows that enter the projection.
TEST(LowerSelectTest, OrderByOutputNameOrPosition) {
  // A position counts from 1: for SELECT id, name the keys 2, 1 DESC become [name id] with
  // directions [T F]. An alias is replaced by its item's full expression, so d for v * 2 sorts by
  // (* v 2). When a key resolves to an aggregate, the Sort goes above GroupBy, where the aggregate
  // values exist. With a whole-input aggregate and plain keys it goes below, which fixes the order
  // in which array_agg sees its values.
  const Case cases[] = {
      {"SELECT name AS n FROM t ORDER BY n DESC", "Project([name] [n] Sort([name] [F] Scan(t)))"},
      {"SELECT id, name FROM t ORDER BY 2, 1 DESC",
       "Project([id name] [id name] Sort([name id] [T F] Scan(t)))"},
      {"SELECT id, v * 2 AS d FROM t ORDER BY d, id",
       "Project([id (* v 2)] [id d] Sort([(* v 2) id] [T T] Scan(t)))"},
      // Output names win over input columns; the first of two equal aliases is taken.
      {"SELECT b AS a, c AS a, a AS x FROM t ORDER BY a",
       "Project([b c a] [a a_1 x] Sort([b] [T] Scan(t)))"},
      // Only a bare name or a plain integer refers to the select list.
      {"SELECT a AS n FROM t ORDER BY t.n, -1, 1 + 1",
       "Project([a] [n] Sort([t.n (- 1) (+ 1 1)] [T T T] Scan(t)))"},
      {"SELECT DISTINCT grp AS g FROM t ORDER BY g",
       "ProjectDistinct([grp] [g] Sort([grp] [T] Scan(t)))"},
      {"SELECT grp AS g, count(*) FROM t GROUP BY grp ORDER BY g",
       "Project([grp (irCount *)] [g count(*)] Sort([grp] [T] GroupBy(gskNone [grp] "
       "aggs=[(irCount *)] Scan(t))))"},
      // An aggregate item resolves too: the sort over group rows reads its slot.
      {"SELECT grp, count(*) AS c FROM t GROUP BY grp ORDER BY c, 2",
       "Project([grp (irCount *)] [grp c] Sort([(irCount *) (irCount *)] [T T] GroupBy(gskNone [grp] "
       "aggs=[(irCount *)] Scan(t))))"},
      {"SELECT sum(v) + 1 AS s FROM t ORDER BY s",
       "Project([(+ (irSum v) 1)] [s] Sort([(+ (irSum v) 1)] [T] GroupBy(gskNone [] aggs=[(irSum v)] "
       "Scan(t))))"},
      // Sort keys without aggregates sort the input of a whole-input aggregate.
      {"SELECT array_agg(v) FROM t ORDER BY v",
       "Project([(irArrayAgg v)] [array_agg(\"v\")] GroupBy(gskNone [] aggs=[(irArrayAgg v)] "
       "Sort([v] [T] Scan(t))))"},
      // An aggregate inside a subquery item belongs to the subquery.
      {"SELECT (SELECT max(v) FROM u) AS m FROM t ORDER BY m",
       "Project([(subquery Project([(irMax v)] [max(\"v\")] GroupBy(gskNone [] aggs=[(irMax v)] Scan(u))))] [m] "
       "Sort([(subquery Project([(irMax v)] [max(\"v\")] GroupBy(gskNone [] aggs=[(irMax v)] Scan(u))))] [T] "
       "Scan(t)))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printPlan(lowerSelect(parseStatementText(c.query))), c.plan) << c.query;
  }
}

TEST(LowerSelectTest, OrderByPositionOutsideTheSelectList) {
  // Each pair holds a query and the complete error text, including the position as the user wrote
  // it. The last row shows that the check also runs inside derived tables.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT id, name FROM t ORDER BY 3", "ORDER BY position 3 is not in the select list"},
      {"SELECT id FROM t ORDER BY 0", "ORDER BY position 0 is not in the select list"},
      // Without the star's columns a star stands for none.
      {"SELECT * FROM t ORDER BY 1", "ORDER BY position 1 is not in the select list"},
      {"SELECT id, * FROM t ORDER BY id, 2", "ORDER BY position 2 is not in the select list"},
      {"SELECT * FROM (SELECT a FROM t ORDER BY 9) AS s", "ORDER BY position 9 is not in the select list"},
  };
  for (const auto& [query, message] : cases) {
    try {
      lowerSelect(parseStatementText(query));
      // Reached only when lowering returns normally, so a missing error counts as a failure. It is
      // not fatal, and the remaining rows still run.
      ADD_FAILURE() << query << ": no error";
    } catch (const ValueError& e) {
      // Compares the characters of the two C strings; EXPECT_EQ on them would compare pointers.
      EXPECT_STREQ(e.what(), message) << query;
    }
  }
}

// A position counts the columns each star stands for.
TEST(LowerSelectTest, OrderByPositionCountsTheStarsColumns) {
  // Passed as the second argument, these are the column names that a star covers. They serve to
  // resolve positions, while the projection itself still prints a plain *.
  const std::vector<std::string> stars{"id", "name"};
  // For SELECT v AS w, * the positions are 1 = v, 2 = id and 3 = name, so ORDER BY 1, 3 sorts by
  // [v name]. With the star first, v moves to position 3.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT * FROM t ORDER BY 2 DESC", "Project([*] [*] Sort([name] [F] Scan(t)))"},
      {"SELECT v AS w, * FROM t ORDER BY 1, 3", "Project([v *] [w *] Sort([v name] [T T] Scan(t)))"},
      {"SELECT *, v FROM t ORDER BY 3", "Project([* v] [* v] Sort([v] [T] Scan(t)))"},
  };
  for (const auto& [query, plan] : cases) {
    EXPECT_EQ(printPlan(lowerSelect(parseStatementText(query), stars)), plan) << query;
  }
  // The star's two columns and v make three, so 4 is the first position out of range.
  EXPECT_THROW(lowerSelect(parseStatementText("SELECT *, v FROM t ORDER BY 4"), stars), ValueError);
}

struct NamesCase {
  const char* query;
  std::vector<std::string> names;
};

TEST(LowerSelectTest, OutputColumnNames) {
  // A repeated name gets a numbered suffix, and the suffixed name must itself be unused. For a, a,
  // a_1, a the second a takes a_1, so the written a_1 becomes a_1_1, and the last a moves on to
  // a_2. Items with no name of their own are called col plus their index from zero, so 1 + 2 in
  // fourth place is col3. Calls use their SQL text, in which an argument without a text form
  // appears as its node kind, as in f(nkBetweenExpr).
  const NamesCase cases[] = {
      {"SELECT a, a, b AS a, 1 + 2, t.c, count(*), * FROM t",
       {"a", "a_1", "a_2", "col3", "t.c", "count(*)", "*"}},
      {"SELECT a, a_1, a FROM t", {"a", "a_1", "a_2"}},
      {"SELECT a, a, a_1, a FROM t", {"a", "a_1", "a_1_1", "a_2"}},
      {"SELECT now(), round(2.5, 1), sum(x), f(x BETWEEN 1 AND 2), f('it\\'s', -1, 2.0, t.a)",
       {"now()", "round(2.5, 1)", "sum(\"x\")", "f(nkBetweenExpr)", "f('it''s', - 1, 2.0, t.a)"}},
      {"SELECT x AS total, 'lit', (SELECT 1), CURRENT_USER", {"total", "col1", "col2", "col3"}},
  };
  for (const auto& c : cases) {
    NodePtr sel = parseStatementText(c.query);
    // The names are checked through both routes, because the column list reported for a statement
    // has to match the aliases stored in its plan.
    EXPECT_EQ(getSelectColumns(sel), c.names) << c.query;
    EXPECT_EQ(lowerSelect(sel)->projectAliases, c.names) << c.query;
  }
  // A statement that is not a SELECT gives an empty list here, whereas lowerSelect throws for such
  // kinds.
  EXPECT_TRUE(getSelectColumns(parseStatementText("INSERT INTO t VALUES (1)")).empty());
}

}  // namespace
}  // namespace velmora
