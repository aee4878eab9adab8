// Short SQL texts of expressions and SELECTs, and the quote-doubling escapes.
#include "velmoradb/plan/sql_text.h"

#include <gtest/gtest.h>

#include "ir_printer.h"

namespace velmora {
namespace {

using testing::parseExprText;
using testing::parseStatementText;

// `text` is parsed first, so `sql` shows what survives the parser and the printer together.
struct Case {
  const char* text;
  const char* sql;
};

TEST(SqlTextTest, Expressions) {
  // The text is a short label, not SQL to run again. Parentheses are lost, so (1 + 2) * 3 prints
  // as 1 + 2 * 3, and round(2.5, 1) keeps just its first argument. A bare name is quoted but t.a
  // is not. Comparisons are written without spaces, arithmetic and AND with them. Forms without a
  // text print their node kind.
  const Case cases[] = {
      {"2.0", "2.0"},
      {"12.5", "12.5"},
      {"-3", "- 3"},
      {"'it\\'s'", "'it''s'"},
      {"true", "true"},
      {"NULL", "null"},
      {"*", "*"},
      {"t.a", "t.a"},
      {"(1 + 2) * 3", "1 + 2 * 3"},
      {"(a OR b) AND c", "\"a\" OR \"b\" AND \"c\""},
      {"a >= 2 AND b != 'x'", "\"a\">=2 AND \"b\"!='x'"},
      {"a % b", "\"a\" % \"b\""},
      {"a ++ b", "\"a\" ++ \"b\""},
      {"v <-> w", "\"v\" <-> \"w\""},
      {"NOT true", "NOT true"},
      {"now()", "now()"},
      {"round(2.5, 1)", "round(2.5)"},
      {"x IN (1, 2)", "nkInExpr"},
      {"x BETWEEN 1 AND 2", "nkBetweenExpr"},
      {"a LIKE 'x'", "nkLikeExpr"},
      {"a IS NULL", "nkIsExpr"},
      {"(SELECT 1)", "nkSubquery"},
      {"CASE WHEN a THEN 1 END", "nkCase"},
      {"a->'k'", "nkJsonPath"},
      {"?", "nkPlaceholder"},
      {"CURRENT_USER", "nkCurrentUser"},
  };
  for (const auto& c : cases) EXPECT_EQ(exprToSql(parseExprText(c.text)), c.sql) << c.text;
  EXPECT_EQ(exprToSql(nullptr), "");

  // Trees the parser does not build directly: a negative literal, a quote in a name.
  NodePtr neg = newNode(NodeKind::nkIntLit);
  // A literal that is negative itself prints as -3. Parsed input gives a minus applied to 3, which
  // prints as "- 3".
  neg->intVal() = -3;
  EXPECT_EQ(exprToSql(neg), "-3");
  NodePtr name = newNode(NodeKind::nkIdent);
  name->identName() = "a\"b";
  // The quote inside the name is doubled and the whole name quoted, so a"b becomes "a""b".
  EXPECT_EQ(exprToSql(name), "\"a\"\"b\"");
}

TEST(SqlTextTest, Selects) {
  // Clauses the text can't express are left out without an error: WITH, DISTINCT, ROLLUP, grouping
  // sets, a pivoted FROM, and limits that aren't plain integers. Derived tables shrink to
  // (subquery).
  const Case cases[] = {
      {"SELECT t.a AS x, count(*) FROM t AS u WHERE t.b >= 2 ORDER BY t.a DESC, t.b LIMIT 10 "
       "OFFSET 5",
       "SELECT t.a AS x, count(*) FROM t AS u WHERE t.b>=2 ORDER BY t.a DESC, t.b LIMIT 10 "
       "OFFSET 5"},
      {"SELECT * FROM t1 LEFT JOIN t2 AS v ON t1.id = t2.id",
       "SELECT * FROM t1 LEFT JOIN t2 AS v ON t1.id=t2.id"},
      {"SELECT * FROM t CROSS JOIN LATERAL (SELECT 1) AS s ON true",
       "SELECT * FROM t CROSS JOIN LATERAL (subquery) AS s ON true"},
      {"SELECT a FROM t LIMIT 1 + 1 OFFSET 2.5", "SELECT \"a\" FROM t"},
      {"SELECT * FROM (SELECT a FROM t) AS s", "SELECT * FROM (subquery) AS s"},
      {"WITH w AS (SELECT 1) SELECT DISTINCT a FROM w", "SELECT \"a\" FROM w"},
      {"SELECT a, sum(b) FROM t GROUP BY ROLLUP (a) HAVING sum(b) > 1",
       "SELECT \"a\", sum(\"b\") FROM t GROUP BY \"a\" HAVING sum(\"b\")>1"},
      {"SELECT a FROM t GROUP BY GROUPING SETS ((a))", "SELECT \"a\" FROM t"},
      {"SELECT * FROM t PIVOT (sum(v) FOR k IN ('x'))", "SELECT *"},
      {"SELECT * FROM a, b", "SELECT * FROM a CROSS JOIN b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selectToSql(parseStatementText(c.text)), c.sql) << c.text;
  }
  EXPECT_EQ(selectToSql(nullptr), "");
  // A set operation gives an empty text, the same as a null statement, where lowerSelect would
  // throw.
  EXPECT_EQ(selectToSql(parseStatementText("SELECT 1 UNION SELECT 2")), "");
}

// Both functions double their own quote character and add no surrounding quotes, so the caller
// supplies those. Three double quotes in the input become six.
TEST(SqlTextTest, Escapes) {
  EXPECT_EQ(sqlEscapeIdent(""), "");
  EXPECT_EQ(sqlEscapeIdent("a\"b\"\""), "a\"\"b\"\"\"\"");
  EXPECT_EQ(sqlEscapeString("''"), "''''");
  // Newlines and backslashes pass through unchanged.
  EXPECT_EQ(sqlEscapeString("it's\n\\"), "it''s\n\\");
}

}  // namespace
}  // namespace velmora
