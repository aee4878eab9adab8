/*
 * Runs query plans through executePlan and checks the rows that come back, then tests window frame
 * bounds directly through frameBound. Rows come from two sources: SetUp places "items" in the
 * context's cteResults, where a scan finds it by name, and one test writes "emp" entries to the
 * store. Most plans are built by hand as a scan wrapped in filters, with rows passing from the
 * innermost source outwards, while the stored-row test plans real SQL text.
 */
#include "velmoradb/exec/operators/plan_exec.h"

#include "velmoradb/exec/operators/window_functions.h"

#include <gtest/gtest.h>

#include "eval_test_util.h"
#include "velmoradb/core/errors.h"

namespace velmora {
namespace {

using evaltest::column;
using evaltest::sqlExpr;
using evaltest::StoreFixture;
using evaltest::textRow;

// The name is resolved only when the plan runs, and one that matches nothing yields no rows rather
// than an error.
IRPlanPtr scanOf(const std::string& table) {
  auto scan = newIRPlan(IRPlanKind::irpkScan);
  scan->scanTable = table;
  return scan;
}

// Takes over the source plan, so filters can be nested. A null condition keeps every row.
IRPlanPtr filterOf(IRPlanPtr source, IRExprPtr cond) {
  auto filter = newIRPlan(IRPlanKind::irpkFilter);
  filter->filterSource = std::move(source);
  filter->filterCond = std::move(cond);
  return filter;
}

class PlanExec : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two characters \N stand for NULL in a text row, so the row with k = 3 has no value for
    // v.
    f.ctx->cteResults["items"] = {textRow({{"k", "1"}, {"v", "a"}}), textRow({{"k", "2"}, {"v", "b"}}),
                                textRow({{"k", "3"}, {"v", "\\N"}})};
  }
  StoreFixture f;
};

TEST_F(PlanExec, AbsentPlansAndKindsWithoutRows) {
  EXPECT_TRUE(executePlan(f.ctx, nullptr).empty());
  for (uint8_t kind = 7; kind <= 16; ++kind) {
    EXPECT_TRUE(executePlan(f.ctx, newIRPlan(static_cast<IRPlanKind>(kind))).empty()) << int(kind);
  }
  EXPECT_TRUE(executePlan(f.ctx, newIRPlan(static_cast<IRPlanKind>(40))).empty());
}

TEST_F(PlanExec, FilterKeepsRowsWhoseConditionRendersTrue) {
  EXPECT_EQ(column(executePlan(f.ctx, filterOf(scanOf("items"), nullptr)), "k"),
            (std::vector<std::string>{"1", "2", "3"}));
  struct Case {
    const char* cond;
    std::vector<std::string> want;
  };
  // A row stays only if its condition renders as exactly "true": the string 'true' passes, but 1
  // and 'TRUE' do not. NOT (v = 'a') drops row 3 because NOT of NULL is still NULL, and a missing
  // column keeps nothing instead of throwing.
  const std::vector<Case> cases = {
      {"k >= 2", {"2", "3"}},
      {"v = 'b' OR k = 1", {"1", "2"}},
      // A comparison with a NULL operand is NULL, which no filter keeps.
      {"v > 'a'", {"2"}},
      {"v < 'b'", {"1"}},
      {"v != 'a'", {"2"}},
      {"v = NULL", {}},
      {"NOT (v = 'a')", {"2"}},
      {"v = 'a' OR v IS NULL", {"1", "3"}},
      {"v IS NULL", {"3"}},
      {"v IS NOT NULL", {"1", "2"}},
      {"'true'", {"1", "2", "3"}},
      {"1", {}},
      {"NULL", {}},
      {"'TRUE'", {}},
      {"missing = 1", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(column(executePlan(f.ctx, filterOf(scanOf("items"), sqlExpr(c.cond))), "k"), c.want) << c.cond;
  }
  // Nested filters keep the rows that pass both.
  auto nested = filterOf(filterOf(scanOf("items"), sqlExpr("k > 1")), sqlExpr("k < 3"));
  EXPECT_EQ(column(executePlan(f.ctx, nested), "k"), (std::vector<std::string>{"2"}));
}

TEST_F(PlanExec, FilterOverNoRowsNeverEvaluates) {
  // The sum overflows a 64-bit integer and throws as soon as it is evaluated for a row, so an
  // empty result proves it was never evaluated.
  auto boom = sqlExpr("9223372036854775807 + 1 = 0");
  EXPECT_TRUE(executePlan(f.ctx, filterOf(scanOf("nothing"), boom)).empty());
  EXPECT_THROW(executePlan(f.ctx, filterOf(scanOf("items"), boom)), ValueError);
}

TEST_F(PlanExec, QueriesOverStoredRows) {
  f.put("emp.id=1", "name=Ann,dept=eng,salary=100");
  f.put("emp.id=2", "name=Bob,dept=ops,salary=80");
  f.put("emp.id=3", "name=Cy,dept=eng,salary=120");
  auto rows = executePlan(
      f.ctx, evaltest::sqlPlan("SELECT name, salary * 2 AS double_pay FROM emp WHERE dept = 'eng' ORDER BY salary DESC"));
  // Sorting works on salary although it is not selected: 120 comes before 100, giving doubled pay
  // of 240 and then 200.
  EXPECT_EQ(column(rows, "name"), (std::vector<std::string>{"Cy", "Ann"}));
  EXPECT_EQ(column(rows, "double_pay"), (std::vector<std::string>{"240", "200"}));
  // The row's internal key must not leak into the projected result.
  EXPECT_EQ(rows[0].count("$key"), 0u);
}

// Window frame bounds stay inside the partition whatever their offsets.
TEST(WindowFrames, BoundsClampWithoutOverflow) {
  // p is the current row's position counted from 0, n the partition's size, and start picks the
  // frame's first or last bound. The result stays within 0 and n - 1.
  struct Case {
    std::string text;
    size_t p, n;
    bool start;
    size_t want;
  };
  // From row 4 of 5, 2 FOLLOWING would reach 6 and is cut to 4. The lowest 64-bit offset cannot be
  // negated without overflow; as a negative PRECEDING it points forward and lands on the last row,
  // 4.
  const Case cases[] = {
      {"UNBOUNDED PRECEDING", 3, 5, true, 0},
      {"UNBOUNDED FOLLOWING", 3, 5, false, 4},
      {"UNBOUNDED FOLLOWING", 3, 5, true, 3},  // the wrong side: the current row
      {"CURRENT ROW", 2, 5, false, 2},
      {"1 PRECEDING", 0, 5, true, 0},
      {"2 FOLLOWING", 4, 5, false, 4},
      {"9223372036854775807 PRECEDING", 4, 5, true, 0},
      {"9223372036854775807 FOLLOWING", 0, 5, false, 4},
      {"-9223372036854775808 PRECEDING", 1, 5, true, 4},
      {"k PRECEDING", 2, 5, true, 2},  // an identifier offset counts as 0
  };
  for (const auto& c : cases) EXPECT_EQ(frameBound(c.text, c.p, c.n, c.start), c.want) << c.text;
}

}  // namespace
}  // namespace velmora
