// SELECT queries: select list and aliases, clause order, the four GROUP BY
// forms, ORDER BY, LIMIT and OFFSET in either order, WITH and set operations.
#include <gtest/gtest.h>

#include <string>

#include "tree_printer.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

using testing::parseToTree;

// Checks SELECT in its many forms by comparing printed trees or error messages with expected
// strings, and ends with the positions stored in the nodes. The table tests pass their rows to one
// shared helper, which parses, prints and compares. Because a clause the parser does not expect is
// left unread, many error rows end in "after end of statement" with the column of the first token
// left over.
struct Case {
  std::string text;
  std::string tree;
};

// Takes a half-open range of pointers, so tables of any length fit one signature. A mismatch does
// not stop the loop, and the streamed statement names the row, which matters because the reported
// line is the same for all tables.
void check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) EXPECT_EQ(parseToTree(c->text), c->tree) << c->text;
}

TEST(ParserSelectTest, SelectListAndClauses) {
  // DESC is shown by orderByDir, while ASC and no direction print alike. LIMIT takes a full
  // expression, so n + 1 is kept as a tree. The end of input has a position too, just past the
  // last character: for "SELECT" alone that is column 7. The list needs an expression after each
  // comma, so "SELECT a, FROM t" fails at FROM in column 11.
  const Case cases[] = {
      {"SELECT 1", "(nkSelect selResult=[1])"},
      {"SELECT *", "(nkSelect selResult=[*])"},
      {"SELECT a AS x, b AS y", "(nkSelect selResult=[(as a x) (as b y)])"},
      {"SELECT a AS `key`", "(nkSelect selResult=[(as a key)])"},
      {"SELECT DISTINCT a FROM t", "(nkSelect selDistinct selResult=[a] selFrom=(nkFrom fromTable=t))"},
      {"SELECT a FROM t WHERE a > 1 GROUP BY a HAVING a < 5 ORDER BY a LIMIT 1 OFFSET 2",
       "(nkSelect selResult=[a] selFrom=(nkFrom fromTable=t) selWhere=(nkWhere whereExpr=(> a 1)) "
       "selGroupBy=[a] selHaving=(nkHaving havingExpr=(< a 5)) selOrderBy=[(nkOrderBy "
       "orderByExpr=a)] selLimit=(nkLimit limitExpr=1) selOffset=(nkOffset offsetExpr=2))"},
      {"SELECT a FROM t ORDER BY a DESC, b ASC, c",
       "(nkSelect selResult=[a] selFrom=(nkFrom fromTable=t) selOrderBy=[(nkOrderBy orderByExpr=a "
       "orderByDir) (nkOrderBy orderByExpr=b) (nkOrderBy orderByExpr=c)])"},
      {"SELECT a FROM t LIMIT n + 1",
       "(nkSelect selResult=[a] selFrom=(nkFrom fromTable=t) selLimit=(nkLimit limitExpr=(+ n 1)))"},
      // Errors.
      {"SELECT", "error: Unexpected token tkEof at line 1, col 7"},
      {"SELECT a, FROM t", "error: Unexpected token tkFrom at line 1, col 11"},
      {"SELECT a AS 'x'", "error: Expected tkIdent but got tkStringLit at line 1"},
      {"SELECT a FROM t GROUP a", "error: Expected tkBy but got tkIdent at line 1"},
      {"SELECT a FROM t ORDER a", "error: Expected tkBy but got tkIdent at line 1"},
      // Without AS a following name is not an alias, and a clause out of
      // order is not read: both leave text after the statement.
      {"SELECT a x", "error: Unexpected token tkIdent after end of statement at line 1, col 10"},
      {"SELECT a FROM t ORDER BY a WHERE b",
       "error: Unexpected token tkWhere after end of statement at line 1, col 28"},
      {"SELECT a FROM t HAVING a GROUP BY a",
       "error: Unexpected token tkGroup after end of statement at line 1, col 26"},
  };
  check(std::begin(cases), std::end(cases));
}

// OFFSET before LIMIT keeps both instead of dropping the LIMIT.
TEST(ParserSelectTest, LimitAndOffsetInEitherOrder) {
  // The two clauses have separate places in the tree, and LIMIT is printed first whichever was
  // written first. Each may be given once: in "OFFSET 1 LIMIT 2 OFFSET 3" both places are filled
  // after the 2, so the second OFFSET, in column 34, is left over.
  const Case cases[] = {
      {"SELECT a FROM t LIMIT 10 OFFSET 5",
       "(nkSelect selResult=[a] selFrom=(nkFrom fromTable=t) selLimit=(nkLimit limitExpr=10) "
       "selOffset=(nkOffset offsetExpr=5))"},
      {"SELECT a FROM t OFFSET 5 LIMIT 10",
       "(nkSelect selResult=[a] selFrom=(nkFrom fromTable=t) selLimit=(nkLimit limitExpr=10) "
       "selOffset=(nkOffset offsetExpr=5))"},
      {"SELECT a FROM t OFFSET 5", "(nkSelect selResult=[a] selFrom=(nkFrom fromTable=t) selOffset=(nkOffset offsetExpr=5))"},
      {"SELECT a FROM t LIMIT 1 LIMIT 2",
       "error: Unexpected token tkLimit after end of statement at line 1, col 25"},
      {"SELECT a FROM t OFFSET 1 LIMIT 2 OFFSET 3",
       "error: Unexpected token tkOffset after end of statement at line 1, col 34"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(ParserSelectTest, GroupByForms) {
  // Where the columns end up depends on the form. GROUPING SETS fills selGroupingSets and leaves
  // selGroupBy empty, while ROLLUP and CUBE put their columns in selGroupBy just as a plain list
  // does. Code that reads selGroupBy must therefore look at selGroupingSetsKind as well, or it
  // takes ROLLUP (a, b) for GROUP BY a, b. An empty set is valid inside GROUPING SETS, but ROLLUP
  // needs at least one expression. Each set must have its own parentheses, so GROUPING SETS (a) is
  // refused.
  const Case cases[] = {
      {"SELECT a FROM t GROUP BY GROUPING SETS ((a, b), (a), ())",
       "(nkSelect selResult=[a] selFrom=(nkFrom fromTable=t) selGroupingSetsKind=gskGroupingSets "
       "selGroupingSets=[[a b] [a] []])"},
      {"SELECT a FROM t GROUP BY ROLLUP (a, b)",
       "(nkSelect selResult=[a] selFrom=(nkFrom fromTable=t) selGroupBy=[a b] "
       "selGroupingSetsKind=gskRollup)"},
      {"SELECT a FROM t GROUP BY CUBE (a, b)",
       "(nkSelect selResult=[a] selFrom=(nkFrom fromTable=t) selGroupBy=[a b] "
       "selGroupingSetsKind=gskCube)"},
      {"SELECT a FROM t GROUP BY a, b HAVING COUNT(*) > 1",
       "(nkSelect selResult=[a] selFrom=(nkFrom fromTable=t) selGroupBy=[a b] selHaving=(nkHaving "
       "havingExpr=(> (nkFuncCall funcName=count funcArgs=[*]) 1)))"},
      {"SELECT a FROM t GROUP BY ROLLUP ()", "error: Unexpected token tkRParen at line 1, col 34"},
      {"SELECT a FROM t GROUP BY CUBE a", "error: Expected tkLParen but got tkIdent at line 1"},
      {"SELECT a FROM t GROUP BY GROUPING (a)", "error: Expected tkSets but got tkLParen at line 1"},
      {"SELECT a FROM t GROUP BY GROUPING SETS (a)",
       "error: Expected tkLParen but got tkIdent at line 1"},
      {"SELECT a FROM t GROUP BY GROUPING SETS ((a)", "error: Expected tkRParen but got tkEof at line 1"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(ParserSelectTest, WithAndSetOperations) {
  // In the third row 2, 3 and 4 are joined first, as (2 INTERSECT 3) INTERSECT ALL 4; then 1
  // EXCEPT that result, and last the UNION with 5. ALL marks only the operation it follows. ORDER
  // BY and LIMIT after the last SELECT belong to that right-hand SELECT, not to the set operation.
  // A WITH likewise belongs to the SELECT behind it, so each side of a UNION can have its own.
  // RECURSIVE is written once and marks each query in the list, here both r and s.
  const Case cases[] = {
      // Chains group from the left; INTERSECT binds tighter than UNION and EXCEPT.
      {"SELECT 1 UNION SELECT 2 UNION ALL SELECT 3",
       "(nkSetOp setOpKind=soUnion setOpAll setOpLeft=(nkSetOp setOpKind=soUnion setOpLeft=(nkSelect "
       "selResult=[1]) setOpRight=(nkSelect selResult=[2])) setOpRight=(nkSelect selResult=[3]))"},
      {"SELECT 1 INTERSECT SELECT 2 EXCEPT ALL SELECT 3",
       "(nkSetOp setOpKind=soExcept setOpAll setOpLeft=(nkSetOp setOpKind=soIntersect setOpLeft=(nkSelect "
       "selResult=[1]) setOpRight=(nkSelect selResult=[2])) setOpRight=(nkSelect selResult=[3]))"},
      {"SELECT 1 EXCEPT SELECT 2 INTERSECT SELECT 3 INTERSECT ALL SELECT 4 UNION SELECT 5",
       "(nkSetOp setOpKind=soUnion setOpLeft=(nkSetOp setOpKind=soExcept setOpLeft=(nkSelect selResult=[1]) "
       "setOpRight=(nkSetOp setOpKind=soIntersect setOpAll setOpLeft=(nkSetOp setOpKind=soIntersect "
       "setOpLeft=(nkSelect selResult=[2]) setOpRight=(nkSelect selResult=[3])) setOpRight=(nkSelect "
       "selResult=[4]))) setOpRight=(nkSelect selResult=[5]))"},
      {"SELECT a FROM t UNION SELECT a FROM u ORDER BY a LIMIT 5",
       "(nkSetOp setOpKind=soUnion setOpLeft=(nkSelect selResult=[a] selFrom=(nkFrom fromTable=t)) "
       "setOpRight=(nkSelect selResult=[a] selFrom=(nkFrom fromTable=u) selOrderBy=[(nkOrderBy "
       "orderByExpr=a)] selLimit=(nkLimit limitExpr=5)))"},
      {"WITH RECURSIVE r AS (SELECT 1 UNION ALL SELECT n + 1 FROM r), s AS (SELECT 2) SELECT * FROM r",
       "(nkSelect selWith=[(r recursive (nkSetOp setOpKind=soUnion setOpAll setOpLeft=(nkSelect "
       "selResult=[1]) setOpRight=(nkSelect selResult=[(+ n 1)] selFrom=(nkFrom fromTable=r)))) "
       "(s recursive (nkSelect selResult=[2]))] selResult=[*] selFrom=(nkFrom fromTable=r))"},
      {"WITH a AS (SELECT 1) SELECT 2 UNION WITH b AS (SELECT 3) SELECT 4",
       "(nkSetOp setOpKind=soUnion setOpLeft=(nkSelect selWith=[(a (nkSelect selResult=[1]))] "
       "selResult=[2]) setOpRight=(nkSelect selWith=[(b (nkSelect selResult=[3]))] selResult=[4]))"},
      {"WITH x AS (SELECT 1) INSERT INTO t VALUES (1)",
       "error: Expected tkSelect but got tkInsert at line 1"},
      {"WITH x (SELECT 1) SELECT 1", "error: Expected tkAs but got tkLParen at line 1"},
      {"WITH x AS SELECT 1", "error: Expected tkLParen but got tkSelect at line 1"},
      {"SELECT 1 UNION (SELECT 2)", "error: Expected tkSelect but got tkLParen at line 1"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(ParserSelectTest, Positions) {
  NodePtr setOp = parse("SELECT 1\n UNION SELECT 2")->stmts()[0];
  EXPECT_EQ(setOp->kind, NodeKind::nkSetOp);
  EXPECT_EQ(setOp->line, 2);
  EXPECT_EQ(setOp->col, 2);
  // The left operand keeps the place of its own SELECT, which is the way to find where the whole
  // statement starts.
  EXPECT_EQ(setOp->setOpLeft()->col, 1);
  NodePtr sel = parse("  SELECT a FROM t WHERE a LIMIT 1")->stmts()[0];
  EXPECT_EQ(sel->col, 3);
  // Real positions count from 1, so 0 here means that none was recorded. Clause nodes such as
  // WHERE and LIMIT have none, and a message about them needs the position of another node.
  EXPECT_EQ(sel->selWhere()->line, 0);
  EXPECT_EQ(sel->selLimit()->col, 0);
  // "WITH w AS (SELECT 1)" takes up columns 1 to 20, so the main SELECT starts in column 22; the
  // inner one, in column 12, must not be picked up instead.
  NodePtr with = parse("WITH w AS (SELECT 1) SELECT 2")->stmts()[0];
  EXPECT_EQ(with->col, 22);  // the SELECT keyword, not WITH
}

}  // namespace
}  // namespace velmora
