#include "velmoradb/exec/operators/projection.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>

#include "velmoradb/exec/eval/eval_extensions.h"
#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/eval/value_keys.h"
#include "velmoradb/exec/operators/aggregate_accumulator.h"
#include "velmoradb/exec/operators/join_frame.h"
#include "velmoradb/exec/operators/join_reads.h"
#include "velmoradb/exec/operators/plan_exec.h"
#include "velmoradb/exec/operators/sort_compare.h"
#include "velmoradb/exec/operators/table_scan.h"
#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/plan/aggregate_slots.h"
#include "velmoradb/plan/lower_select.h"
#include "velmoradb/protocol/float_text.h"

namespace velmora {

namespace {

// Group rows reach the projection through a sort and the window node.
bool isGroupedSource(const IRPlanPtr& source) {
  const IRPlan* p = source.get();
  while (p && (p->kind == IRPlanKind::irpkSort || p->kind == IRPlanKind::irpkWindow)) {
    p = p->kind == IRPlanKind::irpkSort ? p->sortSource.get() : p->windowSource.get();
  }
  return p && p->kind == IRPlanKind::irpkGroupBy;
}

// Qualified names over one table are the enclosing rows' columns; a call's
// name such as sum(t.v) is a column of the row's own.
bool isPseudoOrQualified(const std::string& name) {
  return (!name.empty() && name[0] == '$') || isQualifiedName(name);
}

// A star over joined rows keeps their qualified names too: two tables'
// columns of one name are listed qualified.
void copyStar(const ValueRow& in, ValueRow& out, bool joined) {
  for (const auto& [name, v] : in) {
    if (joined ? name.empty() || name[0] != '$' : !isPseudoOrQualified(name)) out.insert_or_assign(name, v);
  }
}

bool isJoinedSource(const IRPlan* p) {
  while (p) {
    if (p->kind == IRPlanKind::irpkJoin) return true;
    p = p->kind == IRPlanKind::irpkFilter  ? p->filterSource.get()
        : p->kind == IRPlanKind::irpkSort  ? p->sortSource.get()
        : p->kind == IRPlanKind::irpkGroupBy ? p->groupSource.get()
        : p->kind == IRPlanKind::irpkWindow  ? p->windowSource.get()
                                           : nullptr;
  }
  return false;
}

std::string outputName(const IRPlan& plan, size_t pos) {
  const std::string& alias = plan.projectAliases[pos];
  return alias.empty() ? "col" + std::to_string(pos) : alias;
}

// An item's value over one row; a bare column keeps its stored text when its
// typed value would render differently.
Value itemValue(const IRExpr& e, const ExecutionContextPtr& ctx, const ValueRow& row) {
  EvalRow view(row);
  if (e.kind == IRExprKind::irekField) return evalColumnForOutput(e, ctx.get(), view);
  return evalExpr(&e, ctx, view);
}

// COUNT(*) as a whole-input aggregate: no FILTER, no DISTINCT.
bool isCountStar(const IRExpr& e) {
  if (e.kind != IRExprKind::irekAggregate || e.aggOp != AggregateOp::irCount || e.aggDistinct || e.aggFilter)
    return false;
  return e.aggArgs.empty() || (e.aggArgs[0] && e.aggArgs[0]->kind == IRExprKind::irekStar);
}

// The one row of a projection made of COUNT(*) items only over the whole
// input of a table scan (a group node without keys or HAVING), when the
// table's rows can be counted without making them.
std::optional<ValueRow> countOnlyRow(const ExecutionContextPtr& ctx, const IRPlan& plan, size_t items) {
  const IRPlan* group = plan.projectSource.get();
  if (!group || group->kind != IRPlanKind::irpkGroupBy || !group->groupKeys.empty() ||
      group->groupingSetsKind != GroupingSetsKind::gskNone || group->groupHaving || items == 0)
    return std::nullopt;
  const IRPlan* source = group->groupSource.get();
  if (!source || source->kind != IRPlanKind::irpkScan || source->scanTable.empty()) return std::nullopt;
  for (size_t i = 0; i < items; ++i) {
    if (plan.projectExprs[i] && !isCountStar(*plan.projectExprs[i])) return std::nullopt;
  }
  std::optional<int64_t> n = countTableRows(ctx, source->scanTable);
  if (!n) return std::nullopt;
  ValueRow result;
  for (size_t i = 0; i < items; ++i) {
    if (plan.projectExprs[i]) setText(result, outputName(plan, i), std::to_string(*n));
  }
  return result;
}

// One output row of a per-row projection (group rows carry their
// aggregates' results in pseudo columns).
ValueRow projectOneRow(const ExecutionContextPtr& ctx, const IRPlan& plan, size_t items, bool grouped, bool joined,
                       ValueRow&& row) {
  ValueRow result;
  size_t aggPos = 0;
  for (size_t i = 0; i < items; ++i) {
    const IRExprPtr& e = plan.projectExprs[i];
    if (!e) continue;
    std::string name = outputName(plan, i);
    if (e->kind == IRExprKind::irekStar) {
      copyStar(row, result, joined);
    } else if (e->kind == IRExprKind::irekAggregate && grouped) {
      std::string col = e->aggSlot >= 0 ? aggregateSlotColumn(*e)
                                        : "$agg_" + std::string(toString(e->aggOp)) + "_" + std::to_string(aggPos);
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
  return result.empty() ? std::move(row) : std::move(result);
}

}  // namespace

ValueRow projectRow(const ExecutionContextPtr& ctx, const IRPlan& plan, ValueRow&& row) {
  const size_t items = std::min(plan.projectAliases.size(), plan.projectExprs.size());
  return projectOneRow(ctx, plan, items, false, false, std::move(row));
}

std::string aggregateOverRows(const IRExpr& agg, const ExecutionContextPtr& ctx, const std::vector<ValueRow>& rows) {
  AggregateAccumulator acc(agg, ctx);
  for (const auto& row : rows) acc.add(row);
  return acc.result();
}

std::vector<ValueRow> distinctRows(std::vector<ValueRow> rows) {
  std::unordered_set<std::string> seen;
  std::vector<ValueRow> out;
  out.reserve(rows.size());
  std::vector<std::pair<const std::string*, const Value*>> cells;
  std::string key;
  for (auto& row : rows) {
    cells.clear();
    for (const auto& [name, v] : row) cells.emplace_back(&name, &v);
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    // Values that = and GROUP BY take as equal ('05' and 5) are one value;
    // the first row keeps its text. Length-prefixed parts cannot run into
    // one another.
    key.clear();
    for (const auto& [name, v] : cells) {
      key += std::to_string(name->size());
      key += ':';
      key += *name;
      appendValueKey(key, *v);
    }
    if (seen.insert(key).second) out.push_back(std::move(row));
  }
  return out;
}

std::vector<ValueRow> execProjectNode(const ExecutionContextPtr& ctx, const IRPlan& plan, size_t need) {
  if (plan.projectAliases.empty()) return executePlan(ctx, plan.projectSource, need);

  const bool grouped = isGroupedSource(plan.projectSource);
  const bool joined = isJoinedSource(plan.projectSource.get());
  bool anyAggregate = false;
  for (const auto& e : plan.projectExprs) {
    if (!e) continue;
    if (e->kind == IRExprKind::irekAggregate) anyAggregate = true;
  }
  // One output row per input row, position for position: rows past the
  // caller's need are neither asked for nor projected.
  const bool perRow = !(anyAggregate && !grouped) && !plan.projectDistinct;
  if (anyAggregate && grouped && !plan.projectDistinct) {
    if (auto counted = countOnlyRow(ctx, plan, std::min(plan.projectAliases.size(), plan.projectExprs.size()))) {
      std::vector<ValueRow> one;
      one.push_back(std::move(*counted));
      return one;
    }
  }
  // A join under plain items builds its rows with the cells they read
  // only, or the projected rows themselves.
  std::optional<JoinReader> reader;
  if (joined && perRow && !anyAggregate && plan.projectSource->kind == IRPlanKind::irpkJoin)
    reader = joinReaderOf(plan);
  std::vector<ValueRow> input =
      reader ? execJoinNode(ctx, *plan.projectSource, perRow ? need : kAllRows, &*reader)
             : executePlan(ctx, plan.projectSource, perRow ? need : kAllRows);
  if (perRow && input.size() > need) input.resize(need);
  const size_t items = std::min(plan.projectAliases.size(), plan.projectExprs.size());

  std::vector<ValueRow> out;
  if (anyAggregate && !grouped) {
    // Whole-input aggregation: exactly one row, also for empty input.
    ValueRow result;
    ValueRow none;
    const ValueRow& first = input.empty() ? none : input.front();
    for (size_t i = 0; i < items; ++i) {
      const IRExprPtr& e = plan.projectExprs[i];
      if (!e) continue;
      std::string name = outputName(plan, i);
      if (e->kind == IRExprKind::irekStar) {
        copyStar(first, result, joined);
      } else if (e->kind == IRExprKind::irekAggregate) {
        setText(result, name, aggregateOverRows(*e, ctx, input));
      } else {
        result.insert_or_assign(name, itemValue(*e, ctx, first));
      }
    }
    out.push_back(std::move(result));
  } else if (reader && reader->projected) {
    out = std::move(input);
  } else {
    out.reserve(input.size());
    for (auto& row : input) out.push_back(projectOneRow(ctx, plan, items, grouped, joined, std::move(row)));
  }
  if (plan.projectDistinct) out = distinctRows(std::move(out));
  return out;
}

}  // namespace velmora
