// Expression lowering: operator codes, rewrites of IN/BETWEEN/LIKE, calls and
// aggregates, windows, and the result type of each construct.
#include "velmoradb/plan/lower_expr.h"

#include <gtest/gtest.h>

#include "ir_printer.h"

namespace velmora {
namespace {

using testing::parseExprText;
using testing::printExpr;

// `text` is a single select item and `ir` the exact output of printExpr for it, spaces included.
struct Case {
  const char* text;
  const char* ir;
};

TEST(LowerExprTest, Shapes) {
  // IN lists fold from the left onto a starting literal: x IN (1, 2) begins with false, becomes
  // (OR false (= x 1)), then wraps that with (= x 2). NOT IN starts from true and joins != tests
  // with AND. With a subquery, IN stays a single operator. Further WHEN branches nest in the else
  // position, and a CASE without ELSE gets NULL there. Function names keep their spelling, as in
  // (call Upper name), while aggregate names map to fixed codes whatever their case.
  const Case cases[] = {
      {"a + 2 * b", "(+ a (* 2 b))"},
      {"t.a % 3 - 1", "(- (% t.a 3) 1)"},
      {"a ++ b", "(= a b)"},
      {"a != 1 AND NOT b OR c", "(OR (AND (!= a 1) (NOT b)) c)"},
      {"-x", "(- x)"},
      {"x IN (5)", "(OR false (= x 5))"},
      {"x IN (1, 2, 3)", "(OR (OR (OR false (= x 1)) (= x 2)) (= x 3))"},
      {"x NOT IN (5)", "(AND true (!= x 5))"},
      {"x NOT IN (1, 2)", "(AND (AND true (!= x 1)) (!= x 2))"},
      {"x IN (SELECT a FROM t)", "(IN x (subquery Project([a] [a] Scan(t))))"},
      {"x NOT IN (SELECT a FROM t)", "(NOT IN x (subquery Project([a] [a] Scan(t))))"},
      {"x BETWEEN 1 AND 3", "(AND (>= x 1) (<= x 3))"},
      {"x NOT BETWEEN 1 AND 3", "(OR (< x 1) (> x 3))"},
      {"a LIKE 'x%'", "(LIKE a 'x%')"},
      {"a NOT ILIKE 'x%'", "(NOT (ILIKE a 'x%'))"},
      {"a IS NULL", "(IS NULL a)"},
      {"a IS NOT NULL", "(IS NOT NULL a)"},
      {"doc->'k'->>'j'", "(->> (-> doc 'k') 'j')"},
      {"v <-> '[1,2]'", "(<-> v '[1,2]')"},
      {"body @@ 'word'", "(@@ body 'word')"},
      {"j @> '{}' AND j ?| 'a'", "(AND (@> j '{}') (?| j 'a'))"},
      {"COUNT(*)", "(irCount *)"},
      {"count(DISTINCT x)", "(irCount DISTINCT x)"},
      {"Max(x)", "(irMax x)"},
      {"SUM(x) FILTER (WHERE y > 0)", "(irSum x FILTER=(> y 0))"},
      {"1 + count(x)", "(+ 1 (irCount x))"},
      {"Upper(name)", "(call Upper name)"},
      {"round(2.5, 1)", "(call round 2.5 1)"},
      {"CURRENT_USER", "(call current_user)"},
      {"current_role", "(call current_role)"},
      {"EXISTS (SELECT 1 FROM t)", "(exists Project([1] [col0] Scan(t)))"},
      {"(SELECT max(a) FROM t)",
       "(subquery Project([(irMax a)] [max(\"a\")] GroupBy(gskNone [] aggs=[(irMax a)] Scan(t))))"},
      {"CASE WHEN a THEN 1 END", "(if a 1 NULL)"},
      {"CASE WHEN a > 1 THEN 'x' WHEN b THEN 'y' ELSE 'z' END", "(if (> a 1) 'x' (if b 'y' 'z'))"},
      {"CASE k WHEN 1 THEN 'one' END", "(if (= k 1) 'one' NULL)"},
      {"?", "NULL"},
      {"[1, 2]", "(call $array 1 2)"},
      {"'it\\'s'", "'it's'"},
      {"true", "true"},
      {"NULL", "NULL"},
      {"2.5", "2.5"},
      {"row_number() OVER ()",
       "(window row_number [] part=[] order=[] dirs=[] frame=ROWS/UNBOUNDED PRECEDING/CURRENT ROW)"},
      {"rank() OVER (PARTITION BY g ORDER BY a DESC, b)",
       "(window rank [] part=[g] order=[a b] dirs=[T F] frame=ROWS/UNBOUNDED PRECEDING/CURRENT "
       "ROW)"},
      {"lag(x, 1) OVER (ORDER BY a RANGE BETWEEN 2 PRECEDING AND UNBOUNDED FOLLOWING)",
       "(window lag [x 1] part=[] order=[a] dirs=[F] frame=RANGE/2 PRECEDING/UNBOUNDED "
       "FOLLOWING)"},
  };
  for (const auto& c : cases) {
    // Parses, lowers and prints in one go. A mismatch is reported with the row's text and the loop
    // goes on, so one run shows all failing rows.
    EXPECT_EQ(printExpr(lowerExpr(parseExprText(c.text))), c.ir) << c.text;
  }
}

// Only the type of the topmost node is compared; the types of operands are not looked at.
struct TypeCase {
  const char* text;
  FieldKind type;
};

TEST(LowerExprTest, ResultTypes) {
  using FK = FieldKind;
  // Fields have no known type here and count as fkString, which wins in arithmetic: 1 * x is
  // fkString. Two integers stay fkInt64 under + and %, but / gives fkFloat64, so 7 / 2 and 7 % 2
  // differ. A float operand makes the result a float, also through nesting: 2 * 3.0 is fkFloat64,
  // and so is 1 + 2 * 3.0. A CASE with no ELSE still takes the type of its THEN value. fkNull
  // stands for a result whose type lowering leaves open, such as min(x).
  const TypeCase cases[] = {
      {"1 + 2", FK::fkInt64},        {"1 + 2.5", FK::fkFloat64},   {"1 + 'a'", FK::fkString},
      {"1 * x", FK::fkString},       {"7 / 2", FK::fkFloat64},     {"7 % 2", FK::fkInt64},
      {"-3", FK::fkInt64},           {"-2.5", FK::fkFloat64},      {"-x", FK::fkString},
      {"NOT true", FK::fkString},    {"a NOT LIKE b", FK::fkBool}, {"a LIKE b", FK::fkBool},
      {"a ++ b", FK::fkBool},        {"a = 1", FK::fkBool},        {"a @@ 'x'", FK::fkBool},
      {"a <-> b", FK::fkString},     {"a @> b", FK::fkString},     {"x IN (1)", FK::fkNull},
      {"x BETWEEN 1 AND 2", FK::fkBool}, {"a IS NULL", FK::fkBool}, {"count(*)", FK::fkInt64},
      {"sum(x)", FK::fkFloat64},     {"avg(x)", FK::fkFloat64},    {"min(x)", FK::fkNull},
      {"string_agg(x, ',')", FK::fkNull}, {"f(x)", FK::fkString},  {"CURRENT_USER", FK::fkNull},
      {"a", FK::fkString},           {"t.a", FK::fkString},        {"'s'", FK::fkString},
      {"true", FK::fkBool},          {"NULL", FK::fkNull},         {"a->'k'", FK::fkNull},
      {"CASE WHEN a THEN 1 END", FK::fkInt64}, {"(SELECT 1)", FK::fkNull}, {"*", FK::fkNull},
      {"1 + 2 * 3.0", FK::fkFloat64}, {"(1 + 2) * 3", FK::fkInt64},
  };
  for (const auto& c : cases) {
    IRExprPtr e = lowerExpr(parseExprText(c.text));
    // Stops the test on a null result, since the next line dereferences it.
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(e->resultType, c.type) << c.text;
  }
  // The IN chain is untyped at every level, the starting literal included.
  EXPECT_EQ(printExpr(lowerExpr(parseExprText("x IN (1, 2)")), true),
            "(OR (OR false:fkNull (= x:fkString 1:fkInt64):fkNull):fkNull "
            "(= x:fkString 2:fkInt64):fkNull):fkNull");
}

TEST(LowerExprTest, AbsentAndFreshTrees) {
  // An absent expression, such as a missing WHERE, lowers to null instead of throwing.
  EXPECT_EQ(lowerExpr(nullptr), nullptr);
  // Repeated operands are lowered afresh: no node is shared between places.
  IRExprPtr e = lowerExpr(parseExprText("x BETWEEN 1 AND 2"));
  // The tree is (AND (>= x 1) (<= x 2)), so these are the two lowered copies of x. The comparison
  // is on pointers: equal content in separate nodes is what passes.
  EXPECT_NE(e->binLeft->binLeft, e->binRight->binLeft);
  NodePtr tree = parseExprText("a + 1");
  // Both results stay alive until the comparison is done, so a reused address can't make them look
  // equal. Separate nodes mean that changing one lowered tree leaves the other as it was.
  EXPECT_NE(lowerExpr(tree), lowerExpr(tree));
}

// Unary null tests are not built by the parser, but such a node must keep its
// meaning rather than turn into a negation.
TEST(LowerExprTest, UnaryNullTestsStayNullTests) {
  // Builds the node by hand through the accessors, which return references that can be assigned
  // to. The operand still comes from the parser.
  NodePtr n = newNode(NodeKind::nkUnaryOp);
  n->unOp() = UnaryOpKind::ukIsNotNull;
  n->unOperand() = parseExprText("a");
  IRExprPtr e = lowerExpr(n);
  EXPECT_EQ(printExpr(e), "(IS NOT NULL a)");
  // A null test yields a boolean, unlike NOT true, which ResultTypes expects to be fkString. The
  // type therefore shows which path was taken.
  EXPECT_EQ(e->resultType, FieldKind::fkBool);
}

}  // namespace
}  // namespace velmora
