// The round-trip renderer: quoting of names and texts, and the property that
// parsing the rendered text gives back the same tree, over a corpus of
// queries, over random expression trees and in the catalog statement forms.
#include "velmoradb/plan/catalog_sql.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "ir_printer.h"
#include "tree_printer.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

using testing::parseExprText;
using testing::parseStatementText;
using testing::printTree;

TEST(CatalogSqlTest, QuotesNamesOnlyWhenNeeded) {
  // Keywords are matched without regard to case, so `Select` is quoted like `order`, and so is the
  // aggregate name `count`. A name that starts with a digit or holds a space, dot, dash, hash or
  // quote needs backticks, and the empty name becomes a pair of them.
  const std::pair<const char*, const char*> cases[] = {
      {"a", "a"},
      {"price_2", "price_2"},
      {"_x", "_x"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // letters outside ASCII stay bare
      {"nextval", "nextval"},
      {"order", "`order`"},
      {"Select", "`Select`"},
      {"count", "`count`"},
      {"true", "`true`"},
      {"null", "`null`"},
      {"current_user", "`current_user`"},
      {"my table", "`my table`"},
      {"1a", "`1a`"},
      {"a-b", "`a-b`"},
      {"a.b", "`a.b`"},
      {"#x", "`#x`"},
      {"a'b\"c", "`a'b\"c`"},
      {"", "``"},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_EQ(sqlQuoteIdent(name), text) << name;
    std::vector<Token> tokens = tokenize(text);
    // One token for the name and one that closes the list. A name that was wrongly left bare, such
    // as a-b, would split into more.
    ASSERT_EQ(tokens.size(), 2u) << text;
    EXPECT_EQ(tokens[0].kind, TokenKind::tkIdent) << text;
    EXPECT_EQ(tokens[0].value, name) << text;
  }
  // A backtick inside a name is refused, not escaped.
  EXPECT_THROW(sqlQuoteIdent("a`b"), ValueError);
}

TEST(CatalogSqlTest, QuotesTextsWithBackslashEscapes) {
  EXPECT_EQ(sqlQuoteString(""), "''");
  EXPECT_EQ(sqlQuoteString("it's"), "'it\\'s'");
  EXPECT_EQ(sqlQuoteString("a\\b\nc\td\re\"f"), "'a\\\\b\\nc\\td\\re\"f'");
  // The input is a backslash followed by N. Doubling the backslash keeps it as those two
  // characters when it is read back.
  EXPECT_EQ(sqlQuoteString("\\N"), "'\\\\N'");
  std::string all;
  // Bytes 1 to 255 in one text, zero left out. The upper half is not valid UTF-8 in this order, so
  // quoting and tokenizing must pass bytes through unchanged.
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::vector<Token> tokens = tokenize(sqlQuoteString(all));
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].kind, TokenKind::tkStringLit);
  EXPECT_EQ(tokens[0].value, all);
}

TEST(CatalogSqlTest, RendersInReadableForm) {
  // Operators come out in parentheses, so reading the text back does not depend on precedence: 1 +
  // 2 * 3 becomes (1 + (2 * 3)). A chain of one operator shares a single pair, as in (a AND b AND
  // c). Aggregate names come out in lower case, and 2.0 keeps its decimal point.
  const std::pair<const char*, const char*> cases[] = {
      {"(1 + 2) * 3", "((1 + 2) * 3)"},
      {"1 + 2 * 3", "(1 + (2 * 3))"},
      {"a AND b AND c OR d", "((a AND b AND c) OR d)"},
      {"round(2.5, 1)", "round(2.5, 1)"},
      {"COUNT(DISTINCT `order`) FILTER (WHERE x > 0)",
       "count(DISTINCT `order`) FILTER (WHERE (x > 0))"},
      {"-x", "(-x)"},
      {"NOT a = b", "(NOT (a = b))"},
      {"x NOT IN (1, 'a')", "(x NOT IN (1, 'a'))"},
      {"name LIKE 'a\\'b%'", "(name LIKE 'a\\'b%')"},
      {"doc->'k'->>'j'", "((doc->'k')->>'j')"},
      {"2.0", "2.0"},
      {"CURRENT_USER", "CURRENT_USER"},
  };
  for (const auto& [text, sql] : cases) {
    EXPECT_EQ(exprToCatalogSql(parseExprText(text)), sql) << text;
  }
  // A null expression gives empty text and no error.
  EXPECT_EQ(exprToCatalogSql(nullptr), "");
}

// parse(render(tree)) must print as the tree, and rendering again must give
// the same text.
void expectQueryRoundTrip(const std::string& query) {
  NodePtr tree;
  // Parsing the query and parsing the rendered text have separate try blocks, so a failure tells
  // which step broke. Returning after it keeps a null tree out of the later calls and lets the
  // corpus go on with its next query.
  try {
    tree = parseStatementText(query);
  } catch (const VelmoraError& e) {
    ADD_FAILURE() << query << "\ndoes not parse: " << e.what();
    return;
  }
  std::string sql = selectToCatalogSql(tree);
  NodePtr back;
  try {
    back = parseStatementText(sql);
  } catch (const VelmoraError& e) {
    ADD_FAILURE() << query << "\nrendered: " << sql << "\nfails to parse: " << e.what();
    return;
  }
  EXPECT_EQ(printTree(back), printTree(tree)) << query << "\nrendered: " << sql;
  // The first check shows that the meaning is kept, this one that the text is stable: rendering
  // what was read back must not add parentheses or change quoting.
  EXPECT_EQ(selectToCatalogSql(back), sql) << query;
}

TEST(CatalogSqlTest, QueryCorpusRoundTrips) {
  // Several entries are here for look-alikes that must stay apart: `count`(x) in backticks beside
  // the aggregate count(*), - (a + b) beside -a, (a ++ b) ++ c beside longer mixed chains, and
  // comparisons chained without parentheses in the last query.
  const char* corpus[] = {
      "SELECT 1",
      "SELECT a, b AS `select`, t.c, `my col` FROM t",
      "SELECT DISTINCT a FROM `order` AS o WHERE o.a >= 2 AND b != 'x' OR NOT c",
      "SELECT * FROM t WHERE a BETWEEN 1 AND 2 + 3 AND b NOT BETWEEN -1 AND 1",
      "SELECT * FROM t WHERE a IN (1, 2, 3) AND b NOT IN (SELECT x FROM u WHERE u.y = t.b)",
      "SELECT * FROM t WHERE name LIKE 'a%' OR name NOT ILIKE '%\\'%' OR c IS NOT NULL",
      "SELECT a FROM t WHERE (d IS NULL) = true",
      "SELECT a * (b + c) - d / 2 % 3, (a ++ b) ++ c, -a, - (a + b), NOT NOT a FROM t",
      "SELECT 0.5, 2.0, 1000000000000000000000.0, 0.0000001, 123456789.123456789, 0",
      "SELECT 'line\\nbreak', 'tab\\t', 'back\\\\slash', \"double\", ''",
      "SELECT true, false, NULL, ?, *, CURRENT_USER, CURRENT_ROLE",
      "SELECT count(*), COUNT(DISTINCT a), sum(b) FILTER (WHERE b > 0), avg(c), min(d), "
      "max(e), array_agg(f), string_agg(g, ',') FROM t",
      "SELECT Upper(name), lower(`select`), `count`(x), nextval('s'), now(), coalesce(a, b, c) "
      "FROM t",
      "SELECT row_number() OVER (), rank() OVER (PARTITION BY g, h ORDER BY a DESC, b), "
      "lag(x, 1) OVER (ORDER BY a ROWS BETWEEN 2 PRECEDING AND CURRENT ROW), "
      "`sum`(x) OVER (PARTITION BY g RANGE UNBOUNDED PRECEDING), "
      "ntile(4) OVER (ORDER BY a rows BETWEEN n PRECEDING AND 3 FOLLOWING) FROM t",
      "SELECT doc->'a'->>'b', doc->>'c' = 'x', v <-> '[1,2]', body @@ 'word', j @> '{}', "
      "j <@ '{}', j ?| 'a', j ?& 'b' FROM t",
      "SELECT CASE WHEN a > 1 THEN 'big' WHEN a IS NULL THEN NULL ELSE 'small' END, "
      "CASE a WHEN 1 THEN 2 END FROM t",
      "SELECT [1, 2, [3]], [] FROM t",
      "SELECT (SELECT max(x) FROM u), EXISTS (SELECT 1 FROM u WHERE u.a = t.a) FROM t",
      "SELECT * FROM t1 JOIN t2 ON t1.id = t2.id LEFT JOIN t3 AS x ON t2.k = x.k "
      "RIGHT OUTER JOIN t4 ON true FULL JOIN t5 ON false CROSS JOIN t6",
      "SELECT * FROM a, b AS c, `order` o",
      "SELECT * FROM t LEFT JOIN LATERAL (SELECT b FROM u WHERE u.a = t.a) AS s ON true",
      "SELECT * FROM t LATERAL (SELECT 1) s",
      "SELECT * FROM (SELECT a FROM t) AS s JOIN u ON s.a = u.a",
      "SELECT a, count(*) FROM t GROUP BY a HAVING count(*) > 1 ORDER BY a DESC, 2 LIMIT 10 "
      "OFFSET 5",
      "SELECT a FROM t OFFSET 3",
      "SELECT a FROM t LIMIT 1 + 1 OFFSET ?",
      "SELECT a, b, sum(c) FROM t GROUP BY ROLLUP (a, b)",
      "SELECT a, b, sum(c) FROM t GROUP BY CUBE (a, b)",
      "SELECT a, b, sum(c) FROM t GROUP BY GROUPING SETS ((a, b), (a), ())",
      "SELECT * FROM t PIVOT (sum(v) FOR k IN ('x', 'it\\'s'))",
      "SELECT * FROM (SELECT k, v FROM t) AS s PIVOT (max(v) FOR `for` IN ('x'))",
      "SELECT * FROM t UNPIVOT (val FOR col IN (a, `b c`))",
      "SELECT * FROM t PIVOT (sum(v) FOR k IN ('x')) UNPIVOT (val FOR col IN (x))",
      "SELECT * FROM GRAPH_TABLE (g MATCH (x)-[knows]->(y) ALGORITHM DFS START 7 "
      "COLUMNS (id, n.name, rank))",
      "SELECT * FROM GRAPH_TABLE (g START 1 END 9 MAXDEPTH 3)",
      "SELECT * FROM GRAPH_TABLE (g MATCH (a)->(b))",
      "SELECT * FROM GRAPH_TABLE (g MATCH (a)-[e]->() ALGORITHM shortest END 4)",
      "SELECT * FROM GRAPH_TABLE (g MATCH ()-[e]->(b) START 2)",
      "SELECT a FROM t UNION SELECT b FROM u",
      "SELECT a FROM t UNION ALL SELECT b FROM u INTERSECT SELECT c FROM v EXCEPT SELECT 1",
      "WITH w AS (SELECT 1 AS n), v AS (SELECT n FROM w) SELECT * FROM v",
      "WITH RECURSIVE r AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM r WHERE n < 10) "
      "SELECT n FROM r ORDER BY n",
      "SELECT * FROM (SELECT 1 UNION SELECT 2) AS s",
      "SELECT a FROM t WHERE a = (SELECT b FROM u LIMIT 1)",
      "SELECT a = b = c, a < b <= c FROM t",
  };
  for (const char* q : corpus) expectQueryRoundTrip(q);
}

// Operator chains as long as the parser takes them stay readable: rendered
// flat, they do not nest deeper than the text they came from.
TEST(CatalogSqlTest, LongChainsRoundTrip) {
  std::string q = "SELECT * FROM t WHERE a0 = 0";
  // Gives 900 comparisons joined by 899 ANDs. With a pair of parentheses for each AND the rendered
  // text would nest hundreds of levels deep, although the source has no parentheses at all.
  for (int i = 1; i < 900; ++i) q += " AND a" + std::to_string(i) + " = " + std::to_string(i);
  expectQueryRoundTrip(q);
  // The same for an arithmetic operator: 900 additions in one chain.
  std::string sum = "SELECT 1";
  for (int i = 0; i < 900; ++i) sum += " + x";
  expectQueryRoundTrip(sum);
}

// Catalog entries wrap expressions in CREATE TABLE and CREATE POLICY forms;
// a DEFAULT value followed by NOT NULL must still end where it should.
TEST(CatalogSqlTest, ExpressionsRoundTripInsideCatalogStatements) {
  const char* exprs[] = {
      "a > 0 AND b IS NOT NULL", "-1", "NOT a", "'x' ++ 'y'", "x IS NULL", "now()",
      "length(name) BETWEEN 1 AND 20", "owner = CURRENT_USER", "1.5",
  };
  for (const char* text : exprs) {
    NodePtr e = parseExprText(text);
    std::string sql = exprToCatalogSql(e);
    // The same text is used bare after DEFAULT and inside the parentheses of CHECK. For NOT a the
    // default part reads DEFAULT (NOT a) NOT NULL, where the rendered parentheses separate the NOT
    // of the value from the NOT of the constraint.
    NodePtr table = parseStatementText("CREATE TABLE t (a TEXT DEFAULT " + sql +
                                       " NOT NULL CHECK (" + sql + "))");
    const Nodes& cons = table->crtColumns().at(0)->cdConstraints();
    // Default, not null and check, in the order written. If the default had swallowed the
    // following NOT NULL, the count would differ, and the indexing below relies on it.
    ASSERT_EQ(cons.size(), 3u) << sql;
    EXPECT_EQ(printTree(cons[0]->cstDefault()), printTree(e)) << sql;
    EXPECT_EQ(cons[1]->cstType(), "notnull") << sql;
    EXPECT_EQ(printTree(cons[2]->cstCheck()), printTree(e)) << sql;
    // Here the first expression must end before WITH CHECK, and the second runs to the end of the
    // statement.
    NodePtr policy = parseStatementText("CREATE POLICY p ON t FOR SELECT USING " + sql +
                                        " WITH CHECK " + sql);
    EXPECT_EQ(printTree(policy->cpUsing()), printTree(e)) << sql;
    EXPECT_EQ(printTree(policy->cpWithCheck()), printTree(e)) << sql;
  }
}

// Literal values the parser cannot write directly (negative numbers, values
// bound from parameters) keep their value, as a minus applied to the number.
TEST(CatalogSqlTest, LiteralValuesSurvive) {
  // The values sit at the edges of what a double can hold: 1/3 needs 17 significant digits, 5e-324
  // is the smallest positive value, and 1.79e308 is the largest finite one. Infinity must also
  // have a text that reads back as a float literal.
  const double floats[] = {0.0, 0.1, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, 1e22, 123.456,
                           std::numeric_limits<double>::infinity()};
  for (double v : floats) {
    NodePtr lit = newNode(NodeKind::nkFloatLit);
    lit->floatVal() = v;
    NodePtr back = parseExprText(exprToCatalogSql(lit));
    // Whole values such as 0.0 and 1e22 must be written so that they are not read back as
    // integers.
    ASSERT_EQ(back->kind, NodeKind::nkFloatLit) << v;
    // Comparing the bytes demands the exact bits, so a result that is merely close fails, and so
    // does -0.0 in place of 0.0, which == would accept.
    EXPECT_EQ(std::memcmp(&back->floatVal(), &v, sizeof v), 0) << v;
  }
  NodePtr neg = newNode(NodeKind::nkFloatLit);
  neg->floatVal() = -2.5;
  EXPECT_EQ(exprToCatalogSql(neg), "(-2.5)");
  NodePtr i = newNode(NodeKind::nkIntLit);
  i->intVal() = -7;
  EXPECT_EQ(exprToCatalogSql(i), "(-7)");
  // The smallest 64-bit integer has no positive counterpart: its magnitude is one more than the
  // largest value, so a minus before an integer literal cannot express it. The text must therefore
  // read back as a binary operation.
  i->intVal() = std::numeric_limits<int64_t>::min();
  NodePtr back = parseExprText(exprToCatalogSql(i));
  EXPECT_EQ(back->kind, NodeKind::nkBinOp);
  i->intVal() = std::numeric_limits<int64_t>::max();
  // The largest value fits as it stands and must come back as a plain integer literal.
  EXPECT_EQ(parseExprText(exprToCatalogSql(i))->intVal(), std::numeric_limits<int64_t>::max());
}

TEST(CatalogSqlTest, RefusesWhatHasNoTextForm) {
  NodePtr nan = newNode(NodeKind::nkFloatLit);
  nan->floatVal() = std::nan("");
  EXPECT_THROW(exprToCatalogSql(nan), ValueError);
  EXPECT_THROW(exprToCatalogSql(newNode(NodeKind::nkTypeCast)), ValueError);
  NodePtr op = newNode(NodeKind::nkBinOp);
  // Both operands can be rendered, so the operator alone must cause the error.
  op->binOp() = BinOpKind::bkCoalesce;
  op->binLeft() = parseExprText("a");
  op->binRight() = parseExprText("b");
  EXPECT_THROW(exprToCatalogSql(op), ValueError);
  NodePtr name = newNode(NodeKind::nkIdent);
  // The error that `sqlQuoteIdent` raises for a backtick must also come out of the expression
  // renderer.
  name->identName() = "a`b";
  EXPECT_THROW(exprToCatalogSql(name), ValueError);
  // The statement parses, but it is not a query, and `selectToCatalogSql` takes only those.
  EXPECT_THROW(selectToCatalogSql(parseStatementText("DELETE FROM t")), ValueError);
}

// Random expression trees of the shapes the parser builds.
class TreeGen {
 public:
  // The seed decides all draws, so within one build a seed named in a failure message gives the
  // same tree again.
  explicit TreeGen(uint32_t seed) : rng_(seed) {}

  // The depth is a budget that drops by one with each nested call, and at zero only an atom is
  // made, so the recursion ends. From depth 4 a branch has at most four composite levels above its
  // atom. Picks 0 to 10 build composite nodes, while pick 11 falls to the default and ends the
  // branch early.
  NodePtr expr(int depth) {
    if (depth <= 0) return atom();
    switch (pick(12)) {
      case 0: {
        // Binary operators the renderer can write. `bkCoalesce` is left out, because the renderer
        // throws on it.
        static const BinOpKind ops[] = {
            BinOpKind::bkAdd,       BinOpKind::bkSub,      BinOpKind::bkMul,
            BinOpKind::bkDiv,       BinOpKind::bkMod,      BinOpKind::bkEq,
            BinOpKind::bkNotEq,     BinOpKind::bkLt,       BinOpKind::bkLtEq,
            BinOpKind::bkGt,        BinOpKind::bkGtEq,     BinOpKind::bkAnd,
            BinOpKind::bkOr,        BinOpKind::bkConcat,   BinOpKind::bkFtsMatch,
            BinOpKind::bkDistance,  BinOpKind::bkJsonContains, BinOpKind::bkJsonContainedBy,
            BinOpKind::bkJsonHasAny, BinOpKind::bkJsonHasAll};
        NodePtr n = newNode(NodeKind::nkBinOp);
        n->binOp() = ops[pick(std::size(ops))];
        n->binLeft() = expr(depth - 1);
        n->binRight() = expr(depth - 1);
        return n;
      }
      case 1: {
        NodePtr n = newNode(NodeKind::nkUnaryOp);
        n->unOp() = pick(2) ? UnaryOpKind::ukNot : UnaryOpKind::ukNeg;
        n->unOperand() = expr(depth - 1);
        return n;
      }
      case 2: {
        NodePtr n = newNode(NodeKind::nkIsExpr);
        n->isExpr() = expr(depth - 1);
        n->isNegated() = pick(2);
        return n;
      }
      case 3: {
        NodePtr n = newNode(NodeKind::nkBetweenExpr);
        n->betweenExpr() = expr(depth - 1);
        n->betweenLow() = expr(depth - 1);
        n->betweenHigh() = expr(depth - 1);
        n->betweenNegated() = pick(2);
        return n;
      }
      case 4: {
        NodePtr n = newNode(NodeKind::nkLikeExpr);
        n->likeExpr() = expr(depth - 1);
        n->likePattern() = expr(depth - 1);
        n->likeCaseInsensitive() = pick(2);
        n->likeNegated() = pick(2);
        return n;
      }
      case 5: {
        NodePtr n = newNode(NodeKind::nkInExpr);
        n->inLeft() = expr(depth - 1);
        // The right side is a list of one to three elements and is never empty. The IN form with a
        // subquery is left to the corpus above.
        NodePtr list = newNode(NodeKind::nkArrayLit);
        for (size_t i = 0, k = 1 + pick(3); i < k; ++i) list->arrayElems().push_back(expr(depth - 1));
        n->inRight() = list;
        n->inNegated() = pick(2);
        return n;
      }
      case 6: {
        NodePtr n = newNode(NodeKind::nkFuncCall);
        // The names mix plain functions, aggregates, a keyword and one with a space. "COUNT" in
        // capitals is not treated as an aggregate here, so it checks that the renderer keeps it
        // apart from "count".
        static const char* names[] = {"f", "Upper", "count", "sum", "max", "select", "COUNT",
                                      "row_number", "my fn"};
        n->funcName() = names[pick(std::size(names))];
        bool aggregate = n->funcName() == "count" || n->funcName() == "sum" || n->funcName() == "max";
        for (size_t i = 0, k = pick(3); i < k; ++i) n->funcArgs().push_back(expr(depth - 1));
        // DISTINCT and FILTER are set only on the three aggregate names. For other names the &&
        // stops before `pick`, so no random number is used up.
        if (aggregate && pick(2)) n->funcDistinct() = true;
        if (aggregate && pick(2)) n->funcFilter() = expr(depth - 1);
        return n;
      }
      case 7: {
        NodePtr n = newNode(NodeKind::nkJsonPath);
        n->jpLeft() = expr(depth - 1);
        // The key is arbitrary text, so it goes through the same escaping as a string literal.
        n->jpKey() = text();
        n->jpAsText() = pick(2);
        return n;
      }
      case 8: {
        NodePtr n = newNode(NodeKind::nkCase);
        // The operand and ELSE are each present about half the time, with one or two WHEN
        // branches, so both CASE forms occur with and without ELSE.
        if (pick(2)) n->caseOperand() = expr(depth - 1);
        for (size_t i = 0, k = 1 + pick(2); i < k; ++i) {
          n->caseWhens().emplace_back(expr(depth - 1), expr(depth - 1));
        }
        if (pick(2)) n->caseElse() = expr(depth - 1);
        return n;
      }
      case 9: {
        NodePtr n = newNode(NodeKind::nkArrayLit);
        // Zero to two elements, so the empty array [] is drawn as well.
        for (size_t i = 0, k = pick(3); i < k; ++i) n->arrayElems().push_back(expr(depth - 1));
        return n;
      }
      case 10: {
        NodePtr n = newNode(pick(2) ? NodeKind::nkSubquery : NodeKind::nkExists);
        // Parsing a small query gives a complete select node. Only its one result column is then
        // replaced by the random expression, which saves building the other fields by hand.
        NodePtr sel = parseStatementText("SELECT x FROM t");
        sel->selResult()[0] = expr(depth - 1);
        if (n->kind == NodeKind::nkSubquery) n->subQuery() = sel;
        else n->existsQuery() = sel;
        return n;
      }
      default: return atom();
    }
  }

 private:
  // Returns 0 to n - 1. The distribution includes both ends, and `n` must be at least 1, since n -
  // 1 would wrap around for zero.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string text() {
    // Pieces that quoting could get wrong: quotes, backslashes, control characters, comment
    // openers and a two-byte letter. Joining up to four of them also gives combinations, such as a
    // backslash right before a quote.
    static const char* pieces[] = {"a", "'", "\\", "\n", "\t", "\r", "\"", "`", " ", "%",
                                   "\xc3\xa9", "--", "/*", "#", ",", "=", ":", "\\N"};
    std::string s;
    for (size_t i = 0, k = pick(5); i < k; ++i) s += pieces[pick(std::size(pieces))];
    return s;
  }

  std::string name() {
    // Bare names mixed with ones that need backticks. None contains a backtick, because such a
    // name cannot be rendered and the tree would throw instead of making the round trip.
    static const char* names[] = {"a", "b_2", "order", "Select", "my col", "x.y", "1st",
                                  "\xc3\xa9", "rank", "count", "null", "_"};
    return names[pick(std::size(names))];
  }

  NodePtr atom() {
    // Picks 7, 8 and 9 share the default branch, so about three atoms in ten are identifiers.
    switch (pick(10)) {
      case 0: {
        NodePtr n = newNode(NodeKind::nkIntLit);
        // Kept non-negative. A negative literal is rendered as a minus applied to a number and
        // would read back as a different tree.
        n->intVal() = static_cast<int64_t>(rng_() % 1000000);
        return n;
      }
      case 1: {
        NodePtr n = newNode(NodeKind::nkFloatLit);
        // Scales a 32-bit integer by a power of two from -60 to 19; a draw of 3 with exponent -1
        // gives 1.5. The results range from tiny fractions to nearly 2 to the 51st, are never
        // negative, and are exact in a double.
        n->floatVal() = std::ldexp(static_cast<double>(rng_()), static_cast<int>(pick(80)) - 60);
        return n;
      }
      case 2: {
        NodePtr n = newNode(NodeKind::nkStringLit);
        n->strVal() = text();
        return n;
      }
      case 3: {
        NodePtr n = newNode(NodeKind::nkBoolLit);
        n->boolVal() = pick(2);
        return n;
      }
      case 4: return newNode(NodeKind::nkNullLit);
      case 5: {
        NodePtr n = newNode(NodeKind::nkPath);
        // Two parts, each drawn from the name list, so a qualified name may need quoting on either
        // side of its dot.
        n->pathParts() = {name(), name()};
        return n;
      }
      case 6: return newNode(pick(2) ? NodeKind::nkCurrentUser : NodeKind::nkPlaceholder);
      default: {
        NodePtr n = newNode(NodeKind::nkIdent);
        n->identName() = name();
        return n;
      }
    }
  }

  // One engine serves all draws. Adding or removing a single draw therefore changes what follows
  // it in the trees of existing seeds.
  std::mt19937 rng_;
};

TEST(CatalogSqlTest, RandomExpressionsRoundTrip) {
  for (uint32_t seed = 1; seed <= 1500; ++seed) {
    // A fresh generator for each seed, so a failing tree can be rebuilt without running the seeds
    // before it.
    TreeGen gen(seed);
    NodePtr e = gen.expr(4);
    std::string sql = exprToCatalogSql(e);
    NodePtr back;
    try {
      back = parseExprText(sql);
    } catch (const VelmoraError& err) {
      ADD_FAILURE() << "seed " << seed << ": " << sql << "\nfails to parse: " << err.what();
      // A text that fails to parse is recorded and the next seed is tried. A tree that differs,
      // checked below, ends the test at once.
      continue;
    }
    ASSERT_EQ(printTree(back), printTree(e)) << "seed " << seed << ": " << sql;
  }
}

}  // namespace
}  // namespace velmora
