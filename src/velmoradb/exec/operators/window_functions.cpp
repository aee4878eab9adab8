/*
 * Computes window calls one at a time over rows already held in memory. execWindowNode runs the
 * source plan, then has computeWindowValues give one text per row for each call and stores the
 * texts in those same rows, so a later call is evaluated over rows that already carry the earlier
 * columns. Row positions, not rows, are partitioned and sorted, and each result is written back
 * through its original position, so the output keeps the source's row order. Only first_value and
 * last_value consult the frame, through frameBound.
 */
#include "velmoradb/exec/operators/window_functions.h"

#include <unordered_map>

#include "velmoradb/core/errors.h"
#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/eval/value_keys.h"
#include "velmoradb/exec/operators/plan_exec.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/operators/sort_compare.h"
#include "velmoradb/plan/aggregate_slots.h"

namespace velmora {

namespace {

enum class Fn : uint8_t { kRowNumber, kRank, kDenseRank, kNtile, kLead, kLag, kFirstValue, kLastValue };

Fn functionOf(const std::string& written) {
  std::string name = written;
  // Only ASCII letters are folded; the error below still shows the name as it was written.
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  static const std::pair<const char*, Fn> kNames[] = {
      {"row_number", Fn::kRowNumber}, {"rank", Fn::kRank},         {"dense_rank", Fn::kDenseRank},
      {"ntile", Fn::kNtile},          {"lead", Fn::kLead},         {"lag", Fn::kLag},
      {"first_value", Fn::kFirstValue}, {"last_value", Fn::kLastValue},
  };
  for (const auto& [n, fn] : kNames) {
    if (name == n) return fn;
  }
  throw ValueError("Unknown window function: " + written);
}

std::string textOver(const IRExprPtr& e, const ExecutionContextPtr& ctx, const ValueRow& row) {
  return valueToString(evalExpr(e, ctx, row));
}

// The integer an argument gives over a row, or `fallback` when it is no
// integer text.
int64_t intArg(const IRExprPtr& e, const ExecutionContextPtr& ctx, const ValueRow& row, int64_t fallback) {
  int64_t v;
  return parseIntegerText(textOver(e, ctx, row), v) ? v : fallback;
}

// p + delta clamped to 0 .. n - 1, computed without overflow.
size_t clampedPosition(size_t p, __int128 delta, size_t n) {
  // With n = 4 and p = 2, delta -5 gives -3 and so 0, while delta 5 gives 7 and so 3. n must be at
  // least 1, or the upper clamp would yield -1.
  __int128 t = static_cast<__int128>(p) + delta;
  if (t < 0) t = 0;
  if (t > static_cast<__int128>(n) - 1) t = static_cast<__int128>(n) - 1;
  return static_cast<size_t>(t);
}

bool endsWith(const std::string& s, const char* suffix, size_t len) {
  return s.size() >= len && s.compare(s.size() - len, len, suffix) == 0;
}

}  // namespace

size_t frameBound(const std::string& text, size_t p, size_t n, bool isStart) {
  if (text == (isStart ? "UNBOUNDED PRECEDING" : "UNBOUNDED FOLLOWING")) return isStart ? 0 : n - 1;
  if (text == "CURRENT ROW") return p;
  const bool preceding = endsWith(text, " PRECEDING", 10);
  if (preceding || endsWith(text, " FOLLOWING", 10)) {
    int64_t k = 0;
    // Both suffixes are ten characters long, so the rest is the offset. "UNBOUNDED" on the wrong
    // side does not parse and leaves 0, which is how it becomes the current row.
    if (!parseIntegerText(std::string_view(text).substr(0, text.size() - 10), k)) k = 0;
    return clampedPosition(p, preceding ? -static_cast<__int128>(k) : static_cast<__int128>(k), n);
  }
  return isStart ? 0 : n - 1;
}

std::vector<std::string> computeWindowValues(const std::vector<ValueRow>& rows, const IRExpr& window,
                                             const ExecutionContextPtr& ctx) {
  // Resolved before the empty check, so an unknown name raises even when there are no rows.
  const Fn fn = functionOf(window.wfName);
  std::vector<std::string> out(rows.size());
  if (rows.empty()) return out;

  // Partitions in order of first appearance, each its rows' positions.
  std::vector<std::vector<size_t>> partitions;
  {
    std::unordered_map<std::string, size_t> index;
    std::string key;
    for (size_t r = 0; r < rows.size(); ++r) {
      key.clear();
      // Without PARTITION BY the key stays empty for every row, which puts all rows into one
      // partition.
      for (const auto& e : window.wfPartition) appendValueKey(key, evalExpr(e, ctx, rows[r]));
      auto [it, fresh] = index.try_emplace(key, partitions.size());
      if (fresh) partitions.emplace_back();
      partitions[it->second].push_back(r);
    }
  }
  // ORDER BY keys, once per row.
  const size_t width = window.wfOrderBy.size();
  // One flat array, row after row: key i of row r sits at r * width + i, so with two keys row 3
  // owns elements 6 and 7.
  std::vector<SortKey> keys;
  keys.reserve(rows.size() * width);
  for (const auto& row : rows) {
    for (const auto& e : window.wfOrderBy) keys.push_back(makeSortKey(textOver(e, ctx, row)));
  }
  auto compare = [&](size_t a, size_t b) {
    for (size_t i = 0; i < width; ++i) {
      int c = compareSortKeys(keys[a * width + i], keys[b * width + i]);
      // A true direction reverses that key alone; a key without a direction entry sorts
      // unreversed.
      if (i < window.wfOrderDirs.size() && window.wfOrderDirs[i]) c = -c;
      if (c != 0) return c;
    }
    return 0;
  };
  const IRExprPtr arg0 = window.wfArgs.empty() ? nullptr : window.wfArgs[0];
  const std::string nullText(kNullText);

  for (auto& part : partitions) {
    // Positions were collected in ascending order, so a stable sort is what keeps ties in input
    // order.
    if (width > 0) stableMergeSort(part, compare);
    const size_t n = part.size();
    const ValueRow& firstRow = rows[part[0]];
    switch (fn) {
      case Fn::kRowNumber:
        for (size_t p = 0; p < n; ++p) out[part[p]] = std::to_string(p + 1);
        break;
      case Fn::kRank:
      case Fn::kDenseRank: {
        size_t rank = 1;
        for (size_t p = 0; p < n; ++p) {
          // Keys 10, 10, 20 rank as 1, 1, 3 and dense-rank as 1, 1, 2. Without ORDER BY compare
          // gives 0 for any pair, so every row ranks 1.
          if (p > 0 && compare(part[p - 1], part[p]) != 0) rank = fn == Fn::kRank ? p + 1 : rank + 1;
          out[part[p]] = std::to_string(rank);
        }
        break;
      }
      case Fn::kNtile: {
        int64_t m = arg0 ? intArg(arg0, ctx, firstRow, 1) : 1;
        if (m < 1) m = 1;
        // Capping at n leaves no bucket empty. Seven rows in 3 buckets give q = 2 and r = 1, so
        // the sizes are 3, 2, 2.
        const size_t buckets = static_cast<uint64_t>(m) > n ? n : static_cast<size_t>(m);
        const size_t q = n / buckets, r = n % buckets;
        size_t p = 0;
        for (size_t b = 1; b <= buckets; ++b) {
          const size_t size = q + (b <= r ? 1 : 0);
          for (size_t i = 0; i < size; ++i) out[part[p++]] = std::to_string(b);
        }
        break;
      }
      case Fn::kLead:
      case Fn::kLag: {
        // Offset and default are read once per partition, from its first row in window order, not
        // from the current row.
        const int64_t offset = window.wfArgs.size() >= 2 ? intArg(window.wfArgs[1], ctx, firstRow, 1) : 1;
        const std::string fallback = window.wfArgs.size() >= 3 ? textOver(window.wfArgs[2], ctx, firstRow) : nullText;
        for (size_t p = 0; p < n; ++p) {
          // The 128-bit sum cannot overflow, even when the smallest int64 is negated. A negative
          // offset turns the direction round: lead by -1 reads the row before.
          const __int128 target =
              static_cast<__int128>(p) + (fn == Fn::kLead ? static_cast<__int128>(offset) : -static_cast<__int128>(offset));
          if (!arg0) {
            out[part[p]] = nullText;
          } else if (target < 0 || target >= static_cast<__int128>(n)) {
            out[part[p]] = fallback;
          } else {
            out[part[p]] = textOver(arg0, ctx, rows[part[static_cast<size_t>(target)]]);
          }
        }
        break;
      }
      case Fn::kFirstValue:
      case Fn::kLastValue:
        for (size_t p = 0; p < n; ++p) {
          if (!arg0) {
            out[part[p]] = nullText;
            continue;
          }
          const size_t last = frameBound(window.wfFrameEnd, p, n, false);
          size_t first = frameBound(window.wfFrameStart, p, n, true);
          // A frame whose start lies past its end shrinks to the end row, so both functions still
          // read a row of the partition.
          if (last < first) first = last;
          out[part[p]] = textOver(arg0, ctx, rows[part[fn == Fn::kFirstValue ? first : last]]);
        }
        break;
    }
  }
  return out;
}

std::vector<ValueRow> execWindowNode(const ExecutionContextPtr& ctx, const IRPlan& plan) {
  std::vector<ValueRow> rows = executePlan(ctx, plan.windowSource);
  for (const auto& w : plan.windowFuncs) {
    if (!w || w->wfSlot < 0) continue;
    std::vector<std::string> values = computeWindowValues(rows, *w, ctx);
    const std::string column = windowSlotColumn(*w);
    for (size_t r = 0; r < rows.size(); ++r) setText(rows[r], column, std::move(values[r]));
  }
  return rows;
}

}  // namespace velmora
