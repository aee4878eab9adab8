/*
 * Turns rows into columns and columns into rows. Pivoting groups its input by the columns that are
 * neither pivoted nor aggregated, feeds each row to the accumulators of the IN values it matches,
 * and emits one row per group in order of first appearance. Unpivoting emits one row per input row
 * and listed column. Both run their source in full first and take the column names to keep from
 * the first input row, so a column that only later rows have is not carried over.
 */
#include "velmoradb/exec/operators/pivot.h"

#include <algorithm>
#include <unordered_map>

#include "velmoradb/exec/operators/aggregate_accumulator.h"
#include "velmoradb/exec/eval/value_keys.h"
#include "velmoradb/exec/operators/plan_exec.h"
#include "velmoradb/exec/rows/row_values.h"

namespace velmora {

namespace {

bool isPseudo(const std::string& name) { return !name.empty() && name[0] == '$'; }

// Strips all quotes at both ends, so 'Q1' names the column Q1 and a text of quotes alone gives an
// empty name.
std::string cellName(const std::string& inValue) {
  size_t b = 0, e = inValue.size();
  while (b < e && inValue[b] == '\'') ++b;
  while (e > b && inValue[e - 1] == '\'') --e;
  return inValue.substr(b, e - b);
}

}  // namespace

std::vector<ValueRow> execPivotNode(const ExecutionContextPtr& ctx, const IRPlan& plan) {
  std::vector<ValueRow> input = executePlan(ctx, plan.pivotSource);
  std::vector<ValueRow> out;
  if (input.empty()) return out;
  const IRExpr* agg = plan.pivotAgg && plan.pivotAgg->kind == IRExprKind::irekAggregate ? plan.pivotAgg.get() : nullptr;
  std::string aggregated;
  // Only an argument that is a plain column is left out of the grouping; the columns inside a
  // computed argument still divide the groups.
  if (agg && !agg->aggArgs.empty() && agg->aggArgs[0] && agg->aggArgs[0]->kind == IRExprKind::irekField &&
      !agg->aggArgs[0]->fieldPath.empty()) {
    aggregated = agg->aggArgs[0]->fieldPath.back();
  }
  std::vector<std::string> groupColumns;
  for (const auto& [name, v] : input.front()) {
    if (!isPseudo(name) && name != plan.pivotForCol && name != aggregated) groupColumns.push_back(name);
  }
  struct Group {
    size_t first;
    std::vector<AggregateAccumulator> cells;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, size_t> index;
  std::string key;
  for (size_t r = 0; r < input.size(); ++r) {
    const ValueRow& row = input[r];
    key.clear();
    for (const auto& c : groupColumns) {
      auto it = row.find(c);
      // A missing column still leaves a mark, so that each group column has its part in the key.
      if (it == row.end()) {
        key += "M;";
      } else {
        appendValueKey(key, it->second);
      }
    }
    // The index stored for a new key is the position its group takes in the push_back below.
    auto [it, fresh] = index.try_emplace(key, groups.size());
    if (fresh) {
      Group g{r, {}};
      if (agg) {
        for (size_t i = 0; i < plan.pivotInValues.size(); ++i) g.cells.emplace_back(*agg, ctx);
      }
      groups.push_back(std::move(g));
    }
    if (!agg) continue;
    auto forValue = row.find(plan.pivotForCol);
    // The row's group exists by now, so a row without the pivot column still yields an output row.
    if (forValue == row.end()) continue;
    const std::string forText = valueToString(forValue->second);
    Group& g = groups[it->second];
    for (size_t i = 0; i < plan.pivotInValues.size(); ++i) {
      // The search goes on after a match, so a value listed twice fills both of its cells.
      if (forText == plan.pivotInValues[i]) g.cells[i].add(row);
    }
  }
  out.reserve(groups.size());
  for (const Group& g : groups) {
    // Rows of a group agree on the group columns, so its first row can supply their values.
    const ValueRow& first = input[g.first];
    ValueRow row;
    for (const auto& c : groupColumns) {
      auto it = first.find(c);
      if (it != first.end()) row.insert_or_assign(c, it->second);
    }
    for (size_t i = 0; i < plan.pivotInValues.size(); ++i) {
      // Without an aggregate the cells hold an empty text, not NULL.
      setText(row, cellName(plan.pivotInValues[i]), agg ? g.cells[i].result() : std::string());
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<ValueRow> execUnpivotNode(const ExecutionContextPtr& ctx, const IRPlan& plan) {
  std::vector<ValueRow> input = executePlan(ctx, plan.unpivotSource);
  std::vector<ValueRow> out;
  if (input.empty()) return out;
  const auto& inCols = plan.unpivotInCols;
  std::vector<std::string> kept;
  for (const auto& [name, v] : input.front()) {
    if (!isPseudo(name) && std::find(inCols.begin(), inCols.end(), name) == inCols.end()) kept.push_back(name);
  }
  // Three input rows and two listed columns give six rows, those of one input row next to each
  // other in the order of inCols.
  out.reserve(input.size() * inCols.size());
  for (const auto& in : input) {
    for (const auto& c : inCols) {
      ValueRow row;
      for (const auto& k : kept) {
        auto it = in.find(k);
        if (it != in.end()) row.insert_or_assign(k, it->second);
      }
      setText(row, plan.unpivotForCol, c);
      auto v = in.find(c);
      // A column the row lacks still produces its output row, with NULL as the value.
      row.insert_or_assign(plan.unpivotValueCol, v == in.end() ? Value() : v->second);
      out.push_back(std::move(row));
    }
  }
  return out;
}

}  // namespace velmora
