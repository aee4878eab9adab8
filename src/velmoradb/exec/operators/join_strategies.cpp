/*
 * Joins two prepared sides by testing the condition on the merged row of every left and right
 * pair. Matches are emitted during the left-driven pass, which also marks the matched right rows
 * when RIGHT or FULL padding needs them. The unmarked ones are padded afterwards, once every left
 * row has been tried.
 */
#include "velmoradb/exec/operators/join_strategies.h"

#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/rows/row_values.h"

namespace velmora {

namespace {

// A missing condition accepts each pair, as a cross join needs; otherwise any result but true
// rejects it.
bool holds(const ExecutionContextPtr& ctx, const IRExprPtr& cond, const ValueRow& merged) {
  return !cond || valueToString(evalExpr(cond, ctx, merged)) == "true";
}

}  // namespace

std::vector<ValueRow> nestedLoopJoin(const ExecutionContextPtr& ctx, const IRPlan& plan, const JoinSide& left,
                                     const JoinSide& right) {
  const bool padLeft = plan.joinKind == JoinKind::jkLeft || plan.joinKind == JoinKind::jkFull;
  const bool padRight = plan.joinKind == JoinKind::jkRight || plan.joinKind == JoinKind::jkFull;
  std::vector<ValueRow> out;
  // Left empty when right rows are not padded, which also makes the last loop do nothing.
  std::vector<char> rightMatched(padRight ? right.rows.size() : 0, 0);
  const RowMerger merge(left, right);
  for (const auto& l : left.rows) {
    bool matched = false;
    for (size_t j = 0; j < right.rows.size(); ++j) {
      ValueRow merged = merge(&l, &right.rows[j]);
      if (!holds(ctx, plan.joinCond, merged)) continue;
      matched = true;
      if (padRight) rightMatched[j] = 1;
      out.push_back(std::move(merged));
    }
    if (!matched && padLeft) out.push_back(merge(&l, nullptr));
  }
  // A right row matched in the left-driven pass is never padded: the
  // condition is evaluated once per pair.
  for (size_t j = 0; j < rightMatched.size(); ++j) {
    if (!rightMatched[j]) out.push_back(merge(nullptr, &right.rows[j]));
  }
  return out;
}

}  // namespace velmora
