// FROM clauses: table and subquery sources, comma lists, joins (LATERAL
// included), PIVOT and UNPIVOT, and GRAPH_TABLE traversals.
#include <gtest/gtest.h>

#include <string>

#include "tree_printer.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

using testing::parseToTree;
using testing::printTree;

// The expected text lists the source first and then each join in written order, separated by
// single spaces. Errors are matched whole, including line and column, which count from the SELECT
// that from() puts in front.
struct Case {
  std::string text;
  std::string from;  // the FROM source and joins, or the error
};

// "SELECT * FROM " + text, printed as its selFrom and selJoins.
std::string from(const std::string& text) {
  // The text is parsed twice: here to learn whether it fails, and below to get nodes whose FROM
  // parts can be printed on their own.
  std::string tree = parseToTree("SELECT * FROM " + text);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. Returning here keeps failing input away from the unguarded parse below.
  if (tree.rfind("error: ", 0) == 0) return tree;
  NodePtr sel = parse("SELECT * FROM " + text)->stmts()[0];
  // PIVOT, UNPIVOT and GRAPH_TABLE results are held in selFrom as well, so this one line covers
  // every kind of source.
  std::string out = printTree(sel->selFrom());
  for (const NodePtr& j : sel->selJoins()) out += " " + printTree(j);
  return out;
}

// A mismatch does not stop the loop, so all rows are tried, and the FROM text is shown beside each
// failure.
void check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) EXPECT_EQ(from(c->text), c->from) << c->text;
}

TEST(ParserFromTest, SourcesAndAliases) {
  // AS is optional and leaves no trace in the tree. A subquery source stores the literal name
  // (subquery) in fromTable, with or without an alias. Each comma becomes a cross join whose alias
  // is kept twice, on the target and on the join. Only the first source may be a parenthesised
  // query; after a comma a table name is required.
  const Case cases[] = {
      {"users u", "(nkFrom fromTable=users fromAlias=u)"},
      {"users AS u", "(nkFrom fromTable=users fromAlias=u)"},
      {"users", "(nkFrom fromTable=users)"},
      {"(SELECT 1) s", "(nkFrom fromTable=(subquery) fromAlias=s fromSubquery=(nkSelect selResult=[1]))"},
      {"(SELECT 1)", "(nkFrom fromTable=(subquery) fromSubquery=(nkSelect selResult=[1]))"},
      {"a, b AS x, c",
       "(nkFrom fromTable=a) (nkJoin joinKind=jkCross joinTarget=(nkFrom fromTable=b fromAlias=x) "
       "joinAlias=x) (nkJoin joinKind=jkCross joinTarget=(nkFrom fromTable=c))"},
      {"user", "error: Expected tkIdent but got tkUser at line 1"},
      {"t AS", "error: Expected tkIdent but got tkEof at line 1"},
      {"(SELECT 1", "error: Expected tkRParen but got tkEof at line 1"},
      {"t, (SELECT 1) s", "error: Expected tkIdent but got tkLParen at line 1"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(ParserFromTest, Joins) {
  // Joins form a flat list in written order, not a nested tree. OUTER adds nothing, so LEFT JOIN
  // and LEFT OUTER JOIN give equal trees, and a plain JOIN is jkInner. ON is optional and is
  // accepted after CROSS JOIN too. LATERAL may stand without JOIN, which makes an inner join; its
  // target is a subquery node, and the alias is kept on the join alone. In the last row, t is at
  // column 15 after the 14-character prefix, so LEFT is at 17.
  const Case cases[] = {
      {"t LEFT JOIN u ON t.id = u.tid",
       "(nkFrom fromTable=t) (nkJoin joinKind=jkLeft joinTarget=(nkFrom fromTable=u) joinOn=(= t.id u.tid))"},
      {"t LEFT OUTER JOIN u ON t.id = u.tid",
       "(nkFrom fromTable=t) (nkJoin joinKind=jkLeft joinTarget=(nkFrom fromTable=u) joinOn=(= t.id u.tid))"},
      {"t RIGHT JOIN u ON a FULL OUTER JOIN v INNER JOIN w x CROSS JOIN y JOIN z",
       "(nkFrom fromTable=t) (nkJoin joinKind=jkRight joinTarget=(nkFrom fromTable=u) joinOn=a) "
       "(nkJoin joinKind=jkFull joinTarget=(nkFrom fromTable=v)) (nkJoin joinKind=jkInner "
       "joinTarget=(nkFrom fromTable=w fromAlias=x) joinAlias=x) (nkJoin joinKind=jkCross "
       "joinTarget=(nkFrom fromTable=y)) (nkJoin joinKind=jkInner joinTarget=(nkFrom fromTable=z))"},
      {"t CROSS JOIN u ON x = y",
       "(nkFrom fromTable=t) (nkJoin joinKind=jkCross joinTarget=(nkFrom fromTable=u) joinOn=(= x y))"},
      {"t JOIN LATERAL (SELECT * FROM u WHERE u.a = t.a) v ON true",
       "(nkFrom fromTable=t) (nkJoin joinKind=jkInner joinTarget=(nkSubquery subQuery=(nkSelect "
       "selResult=[*] selFrom=(nkFrom fromTable=u) selWhere=(nkWhere whereExpr=(= u.a t.a)))) "
       "joinOn=true joinAlias=v joinLateral)"},
      {"t LATERAL (SELECT 1) v",
       "(nkFrom fromTable=t) (nkJoin joinKind=jkInner joinTarget=(nkSubquery subQuery=(nkSelect "
       "selResult=[1])) joinAlias=v joinLateral)"},
      {"t LEFT JOIN LATERAL (SELECT 1) AS v",
       "(nkFrom fromTable=t) (nkJoin joinKind=jkLeft joinTarget=(nkSubquery subQuery=(nkSelect "
       "selResult=[1])) joinAlias=v joinLateral)"},
      {"t, LATERAL (SELECT 1) x", "error: Expected tkIdent but got tkLateral at line 1"},
      {"t JOIN (SELECT 1) s", "error: Expected tkIdent but got tkLParen at line 1"},
      {"t LEFT OUTER u", "error: Expected tkJoin but got tkIdent at line 1"},
      {"t JOIN LATERAL x", "error: Expected tkLParen but got tkIdent at line 1"},
      // LEFT not followed by JOIN, LATERAL or OUTER ends the FROM clause.
      {"t LEFT x", "error: Unexpected token tkLeft after end of statement at line 1, col 17"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(ParserFromTest, PivotAndUnpivot) {
  // Each operator wraps the source built so far, so PIVOT followed by UNPIVOT gives an nkUnpivot
  // whose source is the nkPivot. The IN lists differ: PIVOT takes string literals and stores them
  // without quotes, UNPIVOT takes column names.
  const Case cases[] = {
      {"sales PIVOT (SUM(amount) FOR quarter IN ('Q1', 'Q2'))",
       "(nkPivot pivotSource=(nkFrom fromTable=sales) pivotAgg=(nkFuncCall funcName=sum "
       "funcArgs=[amount]) pivotForCol=quarter pivotInValues=[Q1 Q2])"},
      {"sales PIVOT (SUM(amount) FOR quarter IN ('Q1', 'Q2')) UNPIVOT (v FOR k IN (a, b))",
       "(nkUnpivot unpivotSource=(nkPivot pivotSource=(nkFrom fromTable=sales) pivotAgg=(nkFuncCall "
       "funcName=sum funcArgs=[amount]) pivotForCol=quarter pivotInValues=[Q1 Q2]) unpivotValueCol=v "
       "unpivotForCol=k unpivotInCols=[a b])"},
      {"s UNPIVOT (v FOR k IN (a))",
       "(nkUnpivot unpivotSource=(nkFrom fromTable=s) unpivotValueCol=v unpivotForCol=k unpivotInCols=[a])"},
      {"sales PIVOT (SUM(amount) FOR quarter IN (Q1))", "error: Expected tkStringLit but got tkIdent at line 1"},
      {"sales PIVOT (SUM(amount) quarter IN ('Q1'))", "error: Expected tkFor but got tkIdent at line 1"},
      {"sales PIVOT (SUM(amount) FOR quarter ('Q1'))", "error: Expected tkIn but got tkLParen at line 1"},
      {"sales PIVOT (SUM(amount) FOR quarter IN ('Q1')", "error: Expected tkRParen but got tkEof at line 1"},
      {"s UNPIVOT (v FOR k IN ('a'))", "error: Expected tkIdent but got tkStringLit at line 1"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(ParserFromTest, GraphTable) {
  // The first named vertex becomes the start and the second the end; an empty () is passed over,
  // and (c) in the three-vertex pattern is not kept. START replaces a start found by MATCH, as in
  // MATCH (a) START 7. The options have a fixed order, so maxdepth before start is an error.
  // Without them the depth is -1 and the algorithm bfs. In the last row GRAPH_TABLE begins at
  // column 15, which puts the stray x at 31.
  const Case cases[] = {
      {"GRAPH_TABLE (g MATCH (a)-[knows]->(b) COLUMNS (a.name, b.name))",
       "(nkGraphTraversal gtGraphName=g gtStart=a gtEdge=knows gtEnd=b gtMaxDepth=-1 "
       "gtReturnCols=[a.name b.name] gtAlgo=bfs)"},
      {"GRAPH_TABLE (g algorithm Dijkstra start 1 end 5 maxdepth 3)",
       "(nkGraphTraversal gtGraphName=g gtStart=1 gtEnd=5 gtMaxDepth=3 gtAlgo=dijkstra)"},
      {"GRAPH_TABLE (g MATCH ()-[]->(b))", "(nkGraphTraversal gtGraphName=g gtStart=b gtMaxDepth=-1 gtAlgo=bfs)"},
      {"GRAPH_TABLE (g MATCH (a) - (b))",
       "(nkGraphTraversal gtGraphName=g gtStart=a gtEnd=b gtMaxDepth=-1 gtAlgo=bfs)"},
      {"GRAPH_TABLE (g MATCH (a)->(b)-[e]->(c) COLUMNS (a.src, e.dst, rank AS r, x))",
       "(nkGraphTraversal gtGraphName=g gtStart=a gtEdge=e gtEnd=b gtMaxDepth=-1 "
       "gtReturnCols=[a.src e.dst rank x] gtAlgo=bfs)"},
      {"GRAPH_TABLE (g MATCH (a) START 7 COLUMNS (,a))",
       "(nkGraphTraversal gtGraphName=g gtStart=7 gtMaxDepth=-1 gtReturnCols=[a] gtAlgo=bfs)"},
      {"GRAPH_TABLE (g COLUMNS (a AS b))", "error: Expected tkRParen but got tkAs at line 1"},
      {"GRAPH_TABLE (g foo)", "error: Expected tkRParen but got tkIdent at line 1"},
      {"GRAPH_TABLE (g MATCH (a)-[k]-(b))", "error: Expected tkArrowR but got tkMinus at line 1"},
      {"GRAPH_TABLE (g maxdepth 3 start 1)", "error: Expected tkRParen but got tkIdent at line 1"},
      {"GRAPH_TABLE (g start x)", "error: invalid integer: x"},
      {"GRAPH_TABLE (g start 99999999999999999999)",
       "error: GRAPH_TABLE START value out of range: 99999999999999999999"},
      {"GRAPH_TABLE (g) x", "error: Unexpected token tkIdent after end of statement at line 1, col 31"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(ParserFromTest, Positions) {
  // With two leading blanks, SELECT is at column 3, a at 17, b at 20, JOIN at 22 and c at 27, so
  // each expected number points to one token only.
  NodePtr sel = parse("  SELECT * FROM a, b JOIN c")->stmts()[0];
  EXPECT_EQ(sel->selFrom()->col, 17);
  NodePtr comma = sel->selJoins()[0];
  EXPECT_EQ(comma->col, 20);  // comma joins take the table name's position
  EXPECT_EQ(comma->joinTarget()->col, 20);
  // Comma joins and keyword joins share one list in written order, so the JOIN is entry 1.
  NodePtr join = sel->selJoins()[1];
  EXPECT_EQ(join->col, 3);  // other joins take the SELECT position
  EXPECT_EQ(join->joinTarget()->col, 27);

  // The parenthesis is at column 15 and the inner SELECT at 16, so column 1 shows that a subquery
  // source takes the outer SELECT's position.
  NodePtr sub = parse("SELECT * FROM (SELECT 1) s")->stmts()[0]->selFrom();
  EXPECT_EQ(sub->col, 1);
  NodePtr graph = parse("SELECT *\nFROM GRAPH_TABLE (g MATCH (a)->(b))")->stmts()[0]->selFrom();
  EXPECT_EQ(graph->line, 1);
  EXPECT_EQ(graph->col, 1);
  // Zero means no position was set, since real lines and columns start at 1. The vertex nodes
  // built from MATCH carry none.
  EXPECT_EQ(graph->gtStart()->line, 0);
  EXPECT_EQ(graph->gtEnd()->col, 0);
}

}  // namespace
}  // namespace velmora
