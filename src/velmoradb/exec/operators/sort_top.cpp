#include "velmoradb/exec/operators/sort_top.h"

#include <algorithm>
#include <cmath>

#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/operators/plan_exec.h"
#include "velmoradb/exec/operators/row_stream.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/operators/sort_compare.h"

namespace velmora {

namespace {

// Which kinds of key one sort item has met. The key order is a total order
// within integers, within texts, and within numbers whose integers a double
// holds exactly; across those kinds (or with NULL and NaN) it may not be, and
// then only the full sort's own steps define the result.
struct KeyKinds {
  bool integer = false, floating = false, text = false, wideInteger = false, unordered = false;

  void add(const SortKey& k) {
    switch (k.form) {
      case SortKey::kInteger:
        integer = true;
        if (k.i > (int64_t{1} << 53) || k.i < -(int64_t{1} << 53)) wideInteger = true;
        break;
      case SortKey::kFloat:
        floating = true;
        if (std::isnan(k.d)) unordered = true;
        break;
      case SortKey::kText:
        text = true;
        if (isNull(k.text)) unordered = true;
        break;
    }
  }
  bool consistent() const {
    if (unordered) return false;
    if (text) return !integer && !floating;
    return !(floating && wideInteger);
  }
};

struct Candidate {
  std::vector<SortKey> keys;
  size_t seq = 0;
  ValueRow row;
};

}  // namespace

std::optional<std::vector<ValueRow>> sortTopRows(const ExecutionContextPtr& ctx, const IRPlan& plan, size_t need) {
  if (need == kAllRows || !planStreamsIntoSafeSink(ctx, plan.sortSource)) return std::nullopt;
  // A filter under the sort streams too when its condition reads only the
  // row: giving up half way and sorting every row evaluates it again, which
  // changes nothing then.
  const IRPlanPtr& source = plan.sortSource;
  if (source->kind == IRPlanKind::irpkFilter && !exprReadsOnlyRow(source->filterCond.get())) return std::nullopt;
  for (const auto& e : plan.sortExprs) {
    // A plain column reads the same on every evaluation and cannot fail, so
    // giving up half way and sorting every row instead changes nothing.
    if (!e || e->kind != IRExprKind::irekField) return std::nullopt;
  }
  const size_t width = plan.sortExprs.size();
  std::vector<KeyKinds> kinds(width);
  auto before = [&](const Candidate& a, const Candidate& b) {
    int c = compareSortKeyRows(a.keys.data(), b.keys.data(), width, plan.sortDirs);
    return c < 0 || (c == 0 && a.seq < b.seq);
  };
  // A max-heap by `before`: its front is the last of the rows kept.
  std::vector<Candidate> heap;
  heap.reserve(std::min<size_t>(need, 4096));
  size_t seq = 0;
  bool consistent = true;
  // Plain column keys read only the row: the rows come straight from the
  // store's walk.
  forEachPlanRowIntoSafeSink(ctx, plan.sortSource, [&](ValueRow&& row) {
    Candidate c;
    c.keys.reserve(width);
    for (size_t i = 0; i < width; ++i) {
      c.keys.push_back(makeSortKey(valueToString(evalExpr(plan.sortExprs[i], ctx, row))));
      kinds[i].add(c.keys.back());
      if (!kinds[i].consistent()) {
        consistent = false;
        return false;
      }
    }
    c.seq = seq++;
    if (heap.size() < need) {
      c.row = std::move(row);
      heap.push_back(std::move(c));
      std::push_heap(heap.begin(), heap.end(), before);
    } else if (need > 0 && before(c, heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), before);
      c.row = std::move(row);
      heap.back() = std::move(c);
      std::push_heap(heap.begin(), heap.end(), before);
    }
    return true;
  }, true);
  if (!consistent) return std::nullopt;
  std::sort_heap(heap.begin(), heap.end(), before);
  std::vector<ValueRow> out;
  out.reserve(heap.size());
  for (auto& c : heap) out.push_back(std::move(c.row));
  return out;
}

}  // namespace velmora
