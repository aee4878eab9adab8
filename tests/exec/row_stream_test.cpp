// Which conditions and arguments a scan may evaluate while the store walks
// its entries: only those that read nothing but the row.
#include "velmoradb/exec/operators/row_stream.h"

#include <gtest/gtest.h>

#include "eval_test_util.h"

namespace velmora {
namespace {

TEST(RowStream, ExpressionsThatReadOnlyTheRow) {
  struct Case {
    const char* expr;
    bool rowOnly;
  };
  const Case cases[] = {
      {"grp = 7", true},
      {"a + 1 > b * 2 AND NOT (c IS NULL) OR d <> 'x'", true},
      {"name LIKE 'ab%' OR name ILIKE 'C%'", true},
      {"CASE WHEN a > 1 THEN b ELSE c END = 3", true},
      {"doc ->> 'tag' = 't3'", true},
      {"-a < 0", true},
      // Anything that may read the store or run a statement.
      {"upper(name) = 'A'", false},
      {"a > nextval('s')", false},
      {"a IN (SELECT k FROM g)", false},
      {"EXISTS (SELECT 1 FROM g)", false},
      {"a = (SELECT MAX(k) FROM g)", false},
      {"body @@ 'word'", false},
      {"grp = 7 AND (a = 1 OR lower(b) = 'x')", false},
      {"CASE WHEN a > 1 THEN (SELECT 1) ELSE 0 END = 1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(exprReadsOnlyRow(evaltest::sqlExpr(c.expr).get()), c.rowOnly) << c.expr;
  EXPECT_TRUE(exprReadsOnlyRow(nullptr));
}

// Chains far deeper than calls could nest are walked to their last operand.
TEST(RowStream, LongChainsAreWalkedWithoutNesting) {
  auto chain = [](const char* last) {
    IRExprPtr e = evaltest::sqlExpr("a = 0");
    const IRExprPtr inner = evaltest::sqlExpr("a = 1");
    for (int i = 1; i < 200000; ++i) {
      auto next = std::make_shared<IRExpr>(IRExprKind::irekBinary);
      next->binOp = IRBinOp::irOr;
      next->binLeft = e;
      next->binRight = i + 1 < 200000 ? inner : evaltest::sqlExpr(last);
      e = next;
    }
    return e;
  };
  EXPECT_TRUE(exprReadsOnlyRow(chain("a = 2").get()));
  EXPECT_FALSE(exprReadsOnlyRow(chain("upper(a) = 'X'").get()));
}

}  // namespace
}  // namespace velmora
