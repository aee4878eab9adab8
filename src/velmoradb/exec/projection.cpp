/*
 * Turns source rows into select-list rows, and holds the aggregate and duplicate-removal code this
 * needs. execProjectNode takes one of three paths: without aliases the source rows pass through,
 * aggregates over an ungrouped source collapse the input into one row, and otherwise each input
 * row gives one output row. On the collapsing path aggregateOverRows computes the values; over a
 * grouped source they are looked up in columns already present in the row. DISTINCT comes last,
 * over the finished rows.
 */
#include "velmoradb/exec/projection.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "velmoradb/core/float_text.h"
#include "velmoradb/exec/eval_extensions.h"
#include "velmoradb/exec/eval_numbers.h"
#include "velmoradb/exec/eval_typed.h"
#include "velmoradb/exec/plan_exec.h"
#include "velmoradb/exec/row_values.h"
#include "velmoradb/exec/sort_compare.h"

namespace velmora {

namespace {

// Looks through a single sort, so GROUP BY followed by ORDER BY still counts as grouped; any other
// node in between does not.
bool isGroupedSource(const IRPlanPtr& source) {
  if (!source) return false;
  if (source->kind == IRPlanKind::irpkGroupBy) return true;
  return source->kind == IRPlanKind::irpkSort && source->sortSource &&
         source->sortSource->kind == IRPlanKind::irpkGroupBy;
}

// Keeps names such as "$key" and "t.a" out of what a star expands to.
bool isPseudoOrQualified(const std::string& name) {
  return (!name.empty() && name[0] == '$') || name.find('.') != std::string::npos;
}

void copyStar(const ValueRow& in, ValueRow& out) {
  for (const auto& [name, v] : in) {
    // Assigning means that a star replaces an equally named column set by an earlier item, and a
    // later item replaces the star's.
    if (!isPseudoOrQualified(name)) out.insert_or_assign(name, v);
  }
}

// The number is the item's zero-based place in the whole list, so an unnamed third item becomes
// "col2".
std::string outputName(const IRPlan& plan, size_t pos) {
  const std::string& alias = plan.projectAliases[pos];
  return alias.empty() ? "col" + std::to_string(pos) : alias;
}

// An item's value over one row; a bare column keeps its stored text when its
// typed value would render differently.
Value itemValue(const IRExpr& e, const ExecutionContextPtr& ctx, const ValueRow& row) {
  EvalRow view(row);
  if (e.kind == IRExprKind::irekField) return evalColumnForOutput(e, view);
  return evalExpr(&e, ctx, view);
}

// Values equal as numbers (1, 1.0, +1) share one key; other texts are keys
// of their own.
std::string distinctValueKey(const std::string& text) {
  int64_t i;
  if (parseIntegerText(text, i)) return "i" + std::to_string(i);
  double d;
  if (parseNumberText(text, d)) {
    // The bound stays below 2^63, which keeps the cast to int64 defined. "1.0" thus becomes "i1",
    // the same key as "1", while "1.5" takes the "f" form; the prefixes keep the three classes
    // from colliding.
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) {
      return "i" + std::to_string(static_cast<int64_t>(d));
    }
    return "f" + formatFloat64(d);
  }
  return "s" + text;
}

// The argument's value is NULL: the NULL kind, or the NULL text a text
// evaluator result carries.
bool isNullValue(const Value& v) {
  return v.kind() == ValueKind::vkNull ||
         (v.kind() == ValueKind::vkString && v.strVal() == kNullText);
}

// An aggregate argument over one row; a bare column keeps its stored text,
// so that MIN, MAX and the collecting aggregates give back what is stored.
Value argValue(const IRExprPtr& arg, const ExecutionContextPtr& ctx, const ValueRow& row) {
  if (!arg) return Value();
  return itemValue(*arg, ctx, row);
}

bool passesFilter(const IRExpr& agg, const ExecutionContextPtr& ctx, const ValueRow& row) {
  if (!agg.aggFilter) return true;
  // Only the exact text "true" passes, so a NULL condition drops the row just as false does.
  return valueToString(evalExpr(agg.aggFilter, ctx, row)) == "true";
}

}  // namespace

// Each aggregate applies FILTER first, then its own test for NULL or non-numeric input, and
// DISTINCT last, so a rejected value never enters the seen set. The set lives for one call, which
// makes DISTINCT span exactly the rows passed in.
std::string aggregateOverRows(const IRExpr& agg, const ExecutionContextPtr& ctx, const std::vector<ValueRow>& rows) {
  const IRExprPtr arg0 = agg.aggArgs.empty() ? nullptr : agg.aggArgs[0];
  std::unordered_set<std::string> seen;
  // True when the value text has not been seen before (or DISTINCT is off).
  auto firstSeen = [&](const std::string& text) {
    // Without DISTINCT the test stops at its first half and nothing is stored.
    return !agg.aggDistinct || seen.insert(distinctValueKey(text)).second;
  };
  switch (agg.aggOp) {
    case AggregateOp::irCount: {
      int64_t n = 0;
      // COUNT(*): the star renders as "*" on every row.
      const bool everyRow = !arg0 || (arg0->kind == IRExprKind::irekStar && !agg.aggDistinct);
      for (const auto& row : rows) {
        if (!passesFilter(agg, ctx, row)) continue;
        if (everyRow) {
          ++n;
          continue;
        }
        // NULLs are not counted; the empty text is a value and is.
        Value v = argValue(arg0, ctx, row);
        if (isNullValue(v)) continue;
        if (firstSeen(valueToString(v))) ++n;
      }
      return std::to_string(n);
    }
    case AggregateOp::irSum:
    case AggregateOp::irAvg: {
      double total = 0;
      int64_t n = 0;
      if (arg0) {
        for (const auto& row : rows) {
          if (!passesFilter(agg, ctx, row)) continue;
          std::string t = valueToString(argValue(arg0, ctx, row));
          double d;
          // Texts that are no number, the NULL text among them, add neither to the sum nor to the
          // divisor of the average.
          if (!parseNumberText(t, d) || !firstSeen(t)) continue;
          total += d;
          ++n;
        }
      }
      if (agg.aggOp == AggregateOp::irSum) return formatFloat64(total);
      return n == 0 ? "0" : formatFloat64(total / static_cast<double>(n));
    }
    case AggregateOp::irMin:
    case AggregateOp::irMax: {
      std::string current;
      if (!arg0) return current;
      for (const auto& row : rows) {
        if (!passesFilter(agg, ctx, row)) continue;
        Value v = argValue(arg0, ctx, row);
        if (isNullValue(v)) continue;
        std::string t = valueToString(v);
        bool better = agg.aggOp == AggregateOp::irMin ? cmpMin(t, current) : cmpMax(t, current);
        // An empty current means that no candidate is held yet, so the next value is taken
        // whatever the comparison against it said. If no value qualifies, the result is the empty
        // text.
        if (current.empty() || better) current = std::move(t);
      }
      return current;
    }
    case AggregateOp::irArrayAgg:
    case AggregateOp::irStringAgg: {
      const bool isArray = agg.aggOp == AggregateOp::irArrayAgg;
      std::string sep = ", ";
      if (!isArray) {
        if (!arg0) return std::string();
        sep = ",";
        if (agg.aggArgs.size() >= 2) {
          ValueRow empty;
          // The separator is evaluated once, over a row without columns, so it cannot vary with
          // the input rows.
          sep = valueToString(evalExpr(agg.aggArgs[1], ctx, empty));
        }
      }
      std::string out;
      bool first = true;
      if (arg0) {
        for (const auto& row : rows) {
          if (!passesFilter(agg, ctx, row)) continue;
          Value v = argValue(arg0, ctx, row);
          // STRING_AGG leaves NULLs out; an array keeps them as elements.
          if (!isArray && isNullValue(v)) continue;
          std::string t = valueToString(v);
          if (!firstSeen(t)) continue;
          // A flag rather than a test for empty output decides this, because the first element may
          // itself be empty: "" and "a" join as ",a" in STRING_AGG.
          if (!first) out += sep;
          out += t;
          first = false;
        }
      }
      return isArray ? "[" + out + "]" : out;
    }
  }
  return std::string();
}

// Keeps the first row of each set of duplicates, in input order. Cells compare by their text, so 1
// and 1.0 stay different here, unlike under a DISTINCT aggregate.
std::vector<ValueRow> distinctRows(std::vector<ValueRow> rows) {
  std::unordered_set<std::string> seen;
  std::vector<ValueRow> out;
  out.reserve(rows.size());
  std::vector<std::pair<const std::string*, std::string>> cells;
  for (auto& row : rows) {
    cells.clear();
    for (const auto& [name, v] : row) cells.emplace_back(&name, valueToString(v));
    // Sorting by name gives equal rows the same key in whatever order they list their cells. The
    // name pointers refer into the row, so the key must be finished before the row is moved out.
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    // Length-prefixed parts cannot run into one another.
    std::string key;
    for (const auto& [name, text] : cells) {
      // A row with the single cell a = 1 gives "1:a1:1".
      key += std::to_string(name->size()) + ':' + *name + std::to_string(text.size()) + ':' + text;
    }
    if (seen.insert(std::move(key)).second) out.push_back(std::move(row));
  }
  return out;
}

std::vector<ValueRow> execProjectNode(const ExecutionContextPtr& ctx, const IRPlan& plan, size_t need) {
  if (plan.projectAliases.empty()) return executePlan(ctx, plan.projectSource, need);

  const bool grouped = isGroupedSource(plan.projectSource);
  bool anyAggregate = false;
  for (const auto& e : plan.projectExprs) {
    if (!e) continue;
    // Raised before the source plan runs, so no rows are read for a list that cannot be projected.
    if (e->kind == IRExprKind::irekWindowFunc) notSupportedYet("Window functions");
    if (e->kind == IRExprKind::irekAggregate) anyAggregate = true;
  }
  // One output row per input row, position for position: rows past the
  // caller's need are neither asked for nor projected.
  const bool perRow = !(anyAggregate && !grouped) && !plan.projectDistinct;
  std::vector<ValueRow> input = executePlan(ctx, plan.projectSource, perRow ? need : kAllRows);
  // The source may return more rows than were asked for; the surplus is cut before any item is
  // evaluated.
  if (perRow && input.size() > need) input.resize(need);
  // A scan without a table name stands for a select without FROM; one empty row lets its constant
  // items be evaluated once.
  if (input.empty() && plan.projectSource && plan.projectSource->kind == IRPlanKind::irpkScan &&
      plan.projectSource->scanTable.empty()) {
    input.emplace_back();
  }
  const size_t items = std::min(plan.projectAliases.size(), plan.projectExprs.size());

  std::vector<ValueRow> out;
  if (anyAggregate && !grouped) {
    // Whole-input aggregation: exactly one row, also for empty input.
    ValueRow result;
    ValueRow none;
    // Items that are not aggregates take their value from the first input row, or from a row
    // without columns when the input is empty.
    const ValueRow& first = input.empty() ? none : input.front();
    for (size_t i = 0; i < items; ++i) {
      const IRExprPtr& e = plan.projectExprs[i];
      if (!e) continue;
      std::string name = outputName(plan, i);
      if (e->kind == IRExprKind::irekStar) {
        copyStar(first, result);
      } else if (e->kind == IRExprKind::irekAggregate) {
        setText(result, name, aggregateOverRows(*e, ctx, input));
      } else {
        result.insert_or_assign(name, itemValue(*e, ctx, first));
      }
    }
    out.push_back(std::move(result));
  } else {
    out.reserve(input.size());
    for (auto& row : input) {
      ValueRow result;
      size_t aggPos = 0;
      for (size_t i = 0; i < items; ++i) {
        const IRExprPtr& e = plan.projectExprs[i];
        if (!e) continue;
        std::string name = outputName(plan, i);
        if (e->kind == IRExprKind::irekStar) {
          copyStar(row, result);
        } else if (e->kind == IRExprKind::irekAggregate && grouped) {
          // The column name is rebuilt from the operator and the item's place among the list's
          // aggregates, not among all items. For a list of a column, COUNT and SUM, the SUM looks
          // for the suffix "_1".
          std::string col = "$agg_" + std::string(toString(e->aggOp)) + "_" + std::to_string(aggPos);
          auto it = row.find(col);
          if (it != row.end()) {
            result.insert_or_assign(name, it->second);
          } else {
            setText(result, name, "0");
          }
        } else {
          result.insert_or_assign(name, itemValue(*e, ctx, row));
        }
        if (e->kind == IRExprKind::irekAggregate) ++aggPos;
      }
      // A row for which no item produced a column is passed on as it came.
      out.push_back(result.empty() ? std::move(row) : std::move(result));
    }
  }
  // Runs after projection, so rows that differed only in columns left out of the list now count as
  // duplicates.
  if (plan.projectDistinct) out = distinctRows(std::move(out));
  return out;
}

}  // namespace velmora
