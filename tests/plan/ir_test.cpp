// The IR records: member texts, starting values of fresh nodes, teardown of
// long chains.
#include "velmoradb/plan/ir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace velmora {
namespace {

TEST(IrTest, MemberTexts) {
  // Enum kinds print their member names. The rows that cast a number also tie the name to its
  // code, so moving a member fails even if its text is unchanged.
  EXPECT_EQ(toString(IRPlanKind::irpkScan), "irpkScan");
  EXPECT_EQ(toString(IRPlanKind::irpkCTE), "irpkCTE");
  EXPECT_EQ(toString(static_cast<IRPlanKind>(13)), "irpkCTE");
  EXPECT_EQ(toString(static_cast<IRPlanKind>(19)), "irpkGraphTraversal");
  EXPECT_EQ(toString(static_cast<IRExprKind>(11)), "irekJsonPath");
  EXPECT_EQ(toString(IRExprKind::irekWindowFunc), "irekWindowFunc");
  EXPECT_EQ(toString(static_cast<AggregateOp>(6)), "irStringAgg");
  EXPECT_EQ(toString(AggregateOp::irCount), "irCount");
  EXPECT_EQ(toString(static_cast<FieldKind>(13)), "fkJson");
  EXPECT_EQ(toString(JoinStrategy::jsIndexJoin), "jsIndexJoin");
  // Binary operators differ from the other enums here: they print the operator as written in SQL,
  // which is what gives the plan printer texts like (NOT IN x ...).
  EXPECT_EQ(toString(IRBinOp::irNotIn), "NOT IN");
  EXPECT_EQ(toString(IRBinOp::irIsNotNull), "IS NOT NULL");
  std::ostringstream os;
  os << IRPlanKind::irpkLimit << ' ' << IRExprKind::irekStar << ' ' << AggregateOp::irAvg << ' '
     << IRBinOp::irVecDistance << ' ' << JoinStrategy::jsHashJoin;
  EXPECT_EQ(os.str(), "irpkLimit irekStar irAvg <-> jsHashJoin");
}

// Fixes numeric codes at several points of the enums. Inserting a member before one of them shifts
// its value and fails here, even though each name still prints correctly.
TEST(IrTest, OperatorCodesKeepTheirOrdinals) {
  EXPECT_EQ(static_cast<int>(IRBinOp::irOr), 13);
  EXPECT_EQ(static_cast<int>(IRBinOp::irNot), 14);
  EXPECT_EQ(static_cast<int>(IRBinOp::irILike), 19);
  EXPECT_EQ(static_cast<int>(IRBinOp::irIsNull), 21);
  EXPECT_EQ(static_cast<int>(IRBinOp::irJsonHasAllKeys), 28);
  EXPECT_EQ(static_cast<int>(IRPlanKind::irpkPivot), 17);
}

TEST(IrTest, FreshNodesStartEmpty) {
  // The bound is inclusive and names irekWindowFunc, so a kind added after that one is not covered
  // until the bound moves.
  for (int k = 0; k <= static_cast<int>(IRExprKind::irekWindowFunc); ++k) {
    IRExprPtr e = newIRExpr(static_cast<IRExprKind>(k));
    EXPECT_EQ(e->resultType, FieldKind::fkNull) << k;
    EXPECT_EQ(e->literal.kind, ValueKind::vkNull);
    EXPECT_FALSE(e->aggDistinct);
    EXPECT_TRUE(e->fieldPath.empty());
  }
  EXPECT_EQ(newIRExpr(IRExprKind::irekField, FieldKind::fkString)->resultType,
            FieldKind::fkString);
  IRPlanPtr join = newIRPlan(IRPlanKind::irpkJoin);
  EXPECT_EQ(join->joinStrategy, JoinStrategy::jsNestedLoop);
  EXPECT_TRUE(join->joinHashCol.empty());
  EXPECT_FALSE(join->joinCond);
  IRPlanPtr limit = newIRPlan(IRPlanKind::irpkLimit);
  // A zero count is also what LIMIT 0 stores, so the separate flag has to start out false.
  EXPECT_EQ(limit->limitCount, 0);
  EXPECT_FALSE(limit->limitHasCount);
}

// A value list of n entries lowers to a chain n deep; freeing it
// must not recurse once per link.
TEST(IrTest, LongChainsAreFreedWithoutDeepRecursion) {
  IRExprPtr chain = newIRExpr(IRExprKind::irekLiteral);
  // Each round moves the old chain into the left side of a new OR, leaving one owner per link. The
  // tree ends up 200000 levels deep on the left.
  for (int i = 0; i < 200000; ++i) {
    IRExprPtr next = newIRExpr(IRExprKind::irekBinary);
    next->binOp = IRBinOp::irOr;
    next->binLeft = std::move(chain);
    next->binRight = newIRExpr(IRExprKind::irekLiteral);
    chain = std::move(next);
  }
  IRPlanPtr plan = newIRPlan(IRPlanKind::irpkFilter);
  // Copies the pointer, so the plan and `chain` both own the root, and the root lives until both
  // are reset.
  plan->filterCond = chain;
  IRExprPtr shared = chain->binLeft;  // a node still held elsewhere survives
  chain.reset();
  // Frees the root but stops at its left child, which `shared` still owns. The remaining 199999 OR
  // links go when `shared` leaves scope at the end of the test.
  plan.reset();
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->binOp, IRBinOp::irOr);
  // A node with another owner must keep its children as well; teardown may take apart only nodes
  // that nobody else holds.
  EXPECT_TRUE(shared->binLeft);
}

}  // namespace
}  // namespace velmora
