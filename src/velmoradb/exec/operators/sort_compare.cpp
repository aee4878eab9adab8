/*
 * Orders rows by their ORDER BY keys and cuts row lists to LIMIT and OFFSET. The limit node turns
 * its two numbers into a row bound for the plan below; a sort there first tries to keep only that
 * many rows and otherwise sorts them all. The limit node then slices the result, since the bound
 * still counts the rows the offset skips.
 */
#include "velmoradb/exec/operators/sort_compare.h"

#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/operators/plan_exec.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/operators/sort_top.h"

namespace velmora {

// Later keys are evaluated only while the earlier ones tie, so an error in a later key shows only
// for tied rows.
int compareRowsByOrder(const IRExprs& keys, const std::vector<bool>& descending, const ExecutionContextPtr& ctx,
                       const ValueRow& a, const ValueRow& b) {
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string ta = valueToString(evalExpr(keys[i], ctx, a));
    std::string tb = valueToString(evalExpr(keys[i], ctx, b));
    int c = compareValueTexts(ta, tb);
    if (i < descending.size() && descending[i]) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

std::vector<ValueRow> execSortNode(const ExecutionContextPtr& ctx, const IRPlan& plan, size_t need) {
  // Under a LIMIT only the first rows of the order are kept, when that gives
  // the same rows in the same order.
  if (!plan.sortExprs.empty()) {
    // An empty result means the bounded pass declined or gave up midway; the source is then read
    // again from its start.
    if (auto top = sortTopRows(ctx, plan, need)) return std::move(*top);
  }
  std::vector<ValueRow> rows = executePlan(ctx, plan.sortSource);
  // Fewer than two rows return before any key is evaluated, so a key that would fail raises
  // nothing from here on.
  if (plan.sortExprs.empty() || rows.size() < 2) return rows;
  // Each key is evaluated once per row, in row order, rather than at every
  // comparison: the same order at a fraction of the evaluations. Keys sit in
  // one flat array, row by row.
  const size_t width = plan.sortExprs.size();
  std::vector<SortKey> keys;
  keys.reserve(rows.size() * width);
  for (const auto& row : rows) {
    for (const auto& key : plan.sortExprs) keys.push_back(makeSortKey(valueToString(evalExpr(key, ctx, row))));
  }
  std::vector<size_t> order(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) order[r] = r;
  const auto& dirs = plan.sortDirs;
  // Only row indices are sorted, so the keys stay in place: with width 2, row 3 owns keys 6 and 7.
  auto cmp = [&](size_t a, size_t b) { return compareSortKeyRows(&keys[a * width], &keys[b * width], width, dirs); };
  stableMergeSort(order, cmp);
  const size_t keep = std::min(need, order.size());
  std::vector<ValueRow> out;
  out.reserve(keep);
  for (size_t i = 0; i < keep; ++i) out.push_back(std::move(rows[order[i]]));
  return out;
}

std::vector<ValueRow> sliceRows(std::vector<ValueRow> rows, int64_t offset, bool hasCount, int64_t count) {
  const size_t n = rows.size();
  size_t start = offset <= 0 ? 0 : (static_cast<uint64_t>(offset) > n ? n : static_cast<size_t>(offset));
  size_t stop = n;
  // Comparing with the rows left avoids adding a huge count to start. For 5 rows, offset 3 and
  // count 10, only 2 are left, so stop stays 5.
  if (hasCount && count >= 0 && static_cast<uint64_t>(count) < n - start) stop = start + static_cast<size_t>(count);
  if (start == 0 && stop == n) return rows;
  std::vector<ValueRow> out;
  out.reserve(stop - start);
  for (size_t i = start; i < stop; ++i) out.push_back(std::move(rows[i]));
  return out;
}

std::vector<ValueRow> execLimitNode(const ExecutionContextPtr& ctx, const IRPlan& plan) {
  size_t need = kAllRows;
  if (plan.limitHasCount && plan.limitCount >= 0) {
    uint64_t offset = plan.limitOffset > 0 ? static_cast<uint64_t>(plan.limitOffset) : 0;
    uint64_t count = static_cast<uint64_t>(plan.limitCount);
    // LIMIT 10 OFFSET 20 asks for 30 rows. The sum is formed only when it fits; otherwise every
    // row is asked for.
    need = offset > kAllRows - count ? kAllRows : static_cast<size_t>(offset + count);
  }
  return sliceRows(executePlan(ctx, plan.limitSource, need), plan.limitOffset, plan.limitHasCount, plan.limitCount);
}

}  // namespace velmora
