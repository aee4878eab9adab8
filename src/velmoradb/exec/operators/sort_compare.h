// Sorting rows: the stable merge sort, the comparison of rows by ORDER BY
// keys, and the sort (ORDER BY) and limit (LIMIT / OFFSET) plan nodes. The
// order of single values is eval/value_order.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/eval/value_order.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// Stable merge sort of `items` by `cmp(a, b)` -> int (negative: a first).
// Stays in bounds and terminates whatever the comparator answers.
template <typename T, typename Cmp>
void stableMergeSort(std::vector<T>& items, const Cmp& cmp);

// Compares two rows key by key (each key evaluated on both rows at this call)
// and answers the first non-zero comparison, negated when that key's flag in
// `descending` is true (a missing flag means ascending).
int compareRowsByOrder(const IRExprs& keys, const std::vector<bool>& descending, const ExecutionContextPtr& ctx,
                       const ValueRow& a, const ValueRow& b);

// The plan nodes: irpkSort (stable, by sortExprs / sortDirs) and irpkLimit.
// `need` bounds the rows the caller reads (SIZE_MAX for every row).
std::vector<ValueRow> execSortNode(const ExecutionContextPtr& ctx, const IRPlan& plan, size_t need = SIZE_MAX);
std::vector<ValueRow> execLimitNode(const ExecutionContextPtr& ctx, const IRPlan& plan);

// Slices rows to [offset, offset + count); without a count every row from the
// offset on. Negative offsets count as 0, negative counts as no count.
std::vector<ValueRow> sliceRows(std::vector<ValueRow> rows, int64_t offset, bool hasCount, int64_t count);

// ---- implementation of the template ----

template <typename T, typename Cmp>
void stableMergeSort(std::vector<T>& items, const Cmp& cmp) {
  const size_t n = items.size();
  if (n < 2) return;
  // Elements move between two buffers; the comparator only decides which
  // run's head goes next, so whatever it answers every element is placed
  // exactly once per pass and every index stays inside its run.
  std::vector<T> tmp(n);
  std::vector<T>* from = &items;
  std::vector<T>* to = &tmp;
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        // Take from the right run only when it sorts strictly first: stability.
        if (cmp((*from)[j], (*from)[i]) < 0) {
          (*to)[k++] = std::move((*from)[j++]);
        } else {
          (*to)[k++] = std::move((*from)[i++]);
        }
      }
      while (i < mid) (*to)[k++] = std::move((*from)[i++]);
      while (j < hi) (*to)[k++] = std::move((*from)[j++]);
    }
    std::swap(from, to);
  }
  if (from != &items) items.swap(*from);
}

}  // namespace velmora
