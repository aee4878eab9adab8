/*
 * Orders values by their texts: as numbers where the number comparison gives a verdict, otherwise
 * byte by byte. The row comparison, the sort and the two strict tests for smaller and larger all
 * rest on that one rule. A sort runs its source plan, turns each row's keys into text once, sorts
 * those key records and then moves the rows into the new order. A limit likewise runs its source
 * to the end and cuts the range out of the finished rows.
 */
#include "velmoradb/exec/sort_compare.h"

#include "velmoradb/exec/eval_numbers.h"
#include "velmoradb/exec/eval_typed.h"
#include "velmoradb/exec/plan_exec.h"
#include "velmoradb/exec/row_values.h"

namespace velmora {

int cmpStrings(std::string_view a, std::string_view b) {
  int c = a.compare(b);  // char_traits<char>::compare orders bytes as unsigned
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A pair with no order, such as nan against a number, counts as a tie, so the next sort key
// decides. Read as numbers, "9" comes before "10", which their bytes alone would reverse.
int compareValueTexts(std::string_view a, std::string_view b) {
  switch (compareNumberTexts(a, b)) {
    case NumOrder::noLess:
      return -1;
    case NumOrder::noGreater:
      return 1;
    case NumOrder::noEqual:
    case NumOrder::noUnordered:
      return 0;
    default:
      return cmpStrings(a, b);
  }
}

// Strict: equal and unordered pairs give false here and in cmpMax, so neither test prefers one of
// two such values.
bool cmpMin(std::string_view a, std::string_view b) {
  switch (compareNumberTexts(a, b)) {
    case NumOrder::noLess:
      return true;
    case NumOrder::noNotNumbers:
      return cmpStrings(a, b) < 0;
    default:
      return false;
  }
}

bool cmpMax(std::string_view a, std::string_view b) {
  switch (compareNumberTexts(a, b)) {
    case NumOrder::noGreater:
      return true;
    case NumOrder::noNotNumbers:
      return cmpStrings(a, b) > 0;
    default:
      return false;
  }
}

// The first key that differs decides, and later keys are then not evaluated. A true flag means
// descending; a key without a flag sorts ascending.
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

std::vector<ValueRow> execSortNode(const ExecutionContextPtr& ctx, const IRPlan& plan) {
  std::vector<ValueRow> rows = executePlan(ctx, plan.sortSource);
  // With fewer than two rows there is nothing to order, and the key expressions are not evaluated
  // at all.
  if (plan.sortExprs.empty() || rows.size() < 2) return rows;
  // Each key is evaluated once per row, in row order, rather than at every
  // comparison: the same order at a fraction of the evaluations.
  struct Keyed {
    std::vector<std::string> keys;
    size_t pos;
  };
  std::vector<Keyed> keyed(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    keyed[r].pos = r;
    keyed[r].keys.reserve(plan.sortExprs.size());
    for (const auto& key : plan.sortExprs) keyed[r].keys.push_back(valueToString(evalExpr(key, ctx, rows[r])));
  }
  const auto& dirs = plan.sortDirs;
  std::function<int(const Keyed&, const Keyed&)> cmp = [&dirs](const Keyed& a, const Keyed& b) {
    for (size_t i = 0; i < a.keys.size(); ++i) {
      int c = compareValueTexts(a.keys[i], b.keys[i]);
      // sortDirs has the opposite sense to the flags of compareRowsByOrder: here false means
      // descending. A key without an entry is ascending in both.
      if (i < dirs.size() && !dirs[i]) c = -c;
      if (c != 0) return c;
    }
    return 0;
  };
  stableMergeSort(keyed, cmp);
  std::vector<ValueRow> out;
  out.reserve(rows.size());
  // Each position occurs once among the records, so no row is moved from twice.
  for (const auto& k : keyed) out.push_back(std::move(rows[k.pos]));
  return out;
}

// Keeps the rows from start up to but not including stop: 10 rows with offset 3 and count 4 give
// rows 3 to 6. A negative offset counts as 0, and a negative count as no limit.
std::vector<ValueRow> sliceRows(std::vector<ValueRow> rows, int64_t offset, bool hasCount, int64_t count) {
  const size_t n = rows.size();
  size_t start = offset <= 0 ? 0 : (static_cast<uint64_t>(offset) > n ? n : static_cast<size_t>(offset));
  size_t stop = n;
  // The count is compared with the rows left instead of being added to start first, so a huge
  // count cannot overflow.
  if (hasCount && count >= 0 && static_cast<uint64_t>(count) < n - start) stop = start + static_cast<size_t>(count);
  if (start == 0 && stop == n) return rows;
  std::vector<ValueRow> out;
  out.reserve(stop - start);
  for (size_t i = start; i < stop; ++i) out.push_back(std::move(rows[i]));
  return out;
}

std::vector<ValueRow> execLimitNode(const ExecutionContextPtr& ctx, const IRPlan& plan) {
  return sliceRows(executePlan(ctx, plan.limitSource), plan.limitOffset, plan.limitHasCount, plan.limitCount);
}

}  // namespace velmora
