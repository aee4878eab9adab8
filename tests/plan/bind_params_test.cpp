/*
 * Checks that binding a list of values to a parsed statement puts each value where the placeholder
 * of the same position stood. The main test needs no handwritten trees: it binds 100, 101, 102 and
 * so on, then compares the printed result with the parse of the same text with those numbers
 * already written in. The other tests fix the literal made from a value kind, the error messages
 * for wrong counts and unsupported kinds, and the results for a statement list and for a statement
 * without placeholders.
 */
#include "velmoradb/plan/bind_params.h"

#include <gtest/gtest.h>

#include "tree_printer.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

using testing::printTree;

// The text with its i-th "?" written as the integer 100 + i.
std::string withLiterals(const std::string& sql) {
  std::string out;
  int i = 0;
  for (char c : sql) {
    if (c == '?') {
      // "a = ? AND b = ?" becomes "a = 100 AND b = 101". A question mark is replaced wherever it
      // stands, so the statements below must not have one inside a quoted text or an operator such
      // as ?|.
      out += std::to_string(100 + i++);
    } else {
      out += c;
    }
  }
  return out;
}

TEST(BindParams, EveryPlaceholderTakesTheValueOfItsOwnPosition) {
  // One statement per clause and node kind that can hold an expression.
  const char* statements[] = {
      "SELECT ? AS a, x IN (?, ?), y BETWEEN ? AND ?, z LIKE ?, w IS NULL, CASE WHEN ? THEN ? ELSE ? END, "
      "doc -> 'k' = ?, (SELECT ? FROM u WHERE u.q = ?) FROM t WHERE EXISTS (SELECT 1 FROM v WHERE v.a = ?) "
      "AND t.b IN (SELECT c FROM w WHERE d > ?)",
      "SELECT a FROM (SELECT b FROM t WHERE c = ?) AS s JOIN u ON u.id = ? LEFT JOIN LATERAL (SELECT 1 FROM v WHERE e = ?) AS q "
      "ON q.x = ? WHERE f = ? GROUP BY g HAVING COUNT(*) > ? ORDER BY h + ? LIMIT ? OFFSET ?",
      "WITH c AS (SELECT a FROM t WHERE b = ?) SELECT COUNT(*) FILTER (WHERE a > ?) FROM c WHERE a < ?",
      "SELECT a, SUM(b) FROM t WHERE c = ? GROUP BY GROUPING SETS ((a), ())",
      "SELECT ROW_NUMBER() OVER (PARTITION BY a + ? ORDER BY b * ?) FROM t WHERE c = ?",
      "SELECT a FROM t WHERE b = ? UNION SELECT a FROM u WHERE b = ?",
      "INSERT INTO t (a, b) VALUES (?, ?), (?, ?) ON CONFLICT (a) DO UPDATE SET b = ? RETURNING a + ?",
      "UPDATE t SET a = ?, b = b + ? WHERE id = ? RETURNING a * ?",
      "DELETE FROM t WHERE id = ? RETURNING id + ?",
      "MERGE INTO t USING (SELECT * FROM s WHERE k = ?) AS m ON t.id = m.id + ? "
      "WHEN MATCHED THEN UPDATE SET v = ?",
      "MERGE INTO t USING s ON t.id = s.id + ? WHEN NOT MATCHED THEN INSERT (id, v) VALUES (?, ?)",
  };
  for (const std::string sql : statements) {
    SCOPED_TRACE(sql);
    NodePtr tree = parse(sql);
    const size_t n = countPlaceholders(tree);
    // Without a placeholder the comparisons below would hold trivially, so such a statement counts
    // as a mistake in the list.
    ASSERT_GT(n, 0u) << sql;
    std::vector<WireValue> values;
    // The same numbering as in `withLiterals`. Since no two values are equal, a tree walk that
    // leaves text order shows up: in the UPDATE statement, `a` must get 100, `id` 102 and the
    // RETURNING factor 103.
    for (size_t i = 0; i < n; ++i) values.push_back(WireValue::ofInt64(static_cast<int64_t>(100 + i)));
    const std::string before = printTree(tree);
    NodePtr bound = bindParams(tree, values);
    EXPECT_EQ(printTree(bound), printTree(parse(withLiterals(sql)))) << sql;
    EXPECT_EQ(countPlaceholders(bound), 0u) << sql;
    // The caller's tree is unchanged and binds again.
    EXPECT_EQ(printTree(tree), before) << sql;
  }
}

TEST(BindParams, LiteralsByValueKind) {
  struct Case {
    WireValue value;
    std::string tree;
  } cases[] = {
      {WireValue::ofInt8(-1), "(as -1 x)"},
      {WireValue::ofInt16(-300), "(as -300 x)"},
      {WireValue::ofInt32(70000), "(as 70000 x)"},
      {WireValue::ofFloat32(0.5f), "(as 0.5 x)"},
      {WireValue::ofFloat64(2.25), "(as 2.25 x)"},
      {WireValue::ofBool(true), "(as true x)"},
      {WireValue::null(), "(as NULL x)"},
      {WireValue::ofString("it's"), "(as 'it's' x)"},
      {WireValue::ofJson(R"({"a":1})"), R"((as '{"a":1}' x))"},
      {WireValue::ofVector({1.0f, 2.5f}), "(as '[1.0,2.5]' x)"},
  };
  for (const auto& c : cases) {
    NodePtr bound = bindParams(parse("SELECT ? AS x"), {c.value});
    // Takes the first result column of the first statement, which is the `AS x` node around the
    // bound literal.
    EXPECT_EQ(printTree(bound->stmts()[0]->selResult()[0]), c.tree) << toString(c.value.kind());
  }
}

TEST(BindParams, MismatchesAndUnsupportedKindsAreValueErrors) {
  NodePtr two = parse("SELECT a FROM t WHERE a = ? AND b = ?");
  struct Case {
    std::vector<WireValue> values;
    const char* message;
  } cases[] = {
      {{}, "Statement has 2 placeholders but 0 values were given"},
      {{WireValue::ofInt64(1)}, "Statement has 2 placeholders but 1 values were given"},
      {{WireValue::ofInt64(1), WireValue::ofInt64(2), WireValue::ofInt64(3)},
       "Statement has 2 placeholders but 3 values were given"},
      {{WireValue::ofInt64(1), WireValue::ofBytes({1, 2})}, "Unsupported parameter kind: fkBytes"},
      {{WireValue::ofArray({}), WireValue::ofInt64(1)}, "Unsupported parameter kind: fkArray"},
      {{WireValue::ofInt64(1), WireValue::ofObject({})}, "Unsupported parameter kind: fkObject"},
  };
  for (const auto& c : cases) {
    // The message is compared as well as the type, hence the try block. The failure line is
    // reached only if binding returns normally, and an exception of another type is not caught
    // here.
    try {
      bindParams(two, c.values);
      ADD_FAILURE() << c.message;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Statements of one list draw on one sequence of values.
  NodePtr list = parse("SELECT ?; SELECT ?");
  EXPECT_EQ(printTree(bindParams(list, {WireValue::ofInt64(1), WireValue::ofInt64(2)})), "(nkSelect selResult=[1]); (nkSelect selResult=[2])");
  NodePtr none = parse("SELECT 1");
  // With nothing to bind, the result is the tree that was passed in and not a copy.
  EXPECT_EQ(bindParams(none, {}), none);
}

}  // namespace
}  // namespace velmora
