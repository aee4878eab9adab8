/*
 * Computes the aggregates of a group-by node without keys while its source hands over rows,
 * keeping only the accumulators and the first row. Two checks on the aggregates steer the run:
 * whether they can fail picks the streaming test and the matching row loop, and whether they read
 * only their row is passed on to that loop. Afterwards the first row's columns and the results
 * form one group row, which HAVING then tests. No value means the input was not streamed, while an
 * empty vector means HAVING dropped the group.
 */
#include "velmoradb/exec/operators/aggregate_stream.h"

#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/operators/aggregate_accumulator.h"
#include "velmoradb/exec/operators/plan_exec.h"
#include "velmoradb/exec/operators/row_stream.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/plan/aggregate_slots.h"

namespace velmora {

namespace {

// Aggregates whose rows cannot raise: reading one bare column, or counting.
bool aggregatesCannotFail(const IRExprs& aggs) {
  for (const auto& a : aggs) {
    if (!a || a->kind != IRExprKind::irekAggregate || a->aggFilter || a->aggArgs.size() > 1) return false;
    const IRExpr* arg = a->aggArgs.empty() ? nullptr : a->aggArgs[0].get();
    switch (a->aggOp) {
      case AggregateOp::irCount:
        // COUNT(*), COUNT() and COUNT(col) pass; COUNT(a + b) does not, since evaluating an
        // expression may raise.
        if (arg && arg->kind != IRExprKind::irekStar && arg->kind != IRExprKind::irekField) return false;
        break;
      case AggregateOp::irSum:
      case AggregateOp::irAvg:
      case AggregateOp::irMin:
      case AggregateOp::irMax:
        if (arg && arg->kind != IRExprKind::irekField) return false;
        break;
      default:
        // ARRAY_AGG and STRING_AGG end here even over a bare column.
        return false;
    }
  }
  return true;
}

// Aggregates that read only their rows (their arguments and FILTER).
bool aggregatesReadOnlyRows(const IRExprs& aggs) {
  for (const auto& a : aggs) {
    if (!a || !exprReadsOnlyRow(a->aggFilter.get())) return false;
    // A star has no expression to check. Later arguments are not looked at: the accumulator
    // evaluates a separator once, against an empty row.
    if (!a->aggArgs.empty() && a->aggArgs[0] && a->aggArgs[0]->kind != IRExprKind::irekStar &&
        !exprReadsOnlyRow(a->aggArgs[0].get()))
      return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<ValueRow>> streamWholeInputGroup(const ExecutionContextPtr& ctx, const IRPlan& plan) {
  if (!plan.groupKeys.empty() || plan.groupingSetsKind != GroupingSetsKind::gskNone || plan.groupAggs.empty())
    return std::nullopt;
  const bool safe = aggregatesCannotFail(plan.groupAggs);
  if (!(safe ? planStreamsIntoSafeSink(ctx, plan.groupSource) : planStreamsRows(ctx, plan.groupSource)))
    return std::nullopt;

  std::vector<AggregateAccumulator> accs;
  accs.reserve(plan.groupAggs.size());
  for (const auto& a : plan.groupAggs) accs.emplace_back(*a, ctx);
  // The group row carries its first row's columns, which the select list
  // reads for items outside the aggregates.
  ValueRow first;
  bool any = false;
  auto take = [&](ValueRow&& row) {
    // Every accumulator must read the row before it is moved into first below.
    for (auto& acc : accs) acc.add(row);
    if (!any) {
      first = std::move(row);
      any = true;
    }
    return true;
  };
  const bool rowOnly = aggregatesReadOnlyRows(plan.groupAggs);
  if (safe) {
    forEachPlanRowIntoSafeSink(ctx, plan.groupSource, take, rowOnly);
  } else {
    forEachPlanRow(ctx, plan.groupSource, kAllRows, take, rowOnly);
  }

  ValueRow row;
  for (const auto& [name, v] : first) {
    // Columns whose names start with '$' are not carried over; the empty test keeps name[0] valid.
    if (name.empty() || name[0] != '$') row.insert_or_assign(name, v);
  }
  // accs follows the order of groupAggs, so index i pairs them. Without any input row the group
  // still appears, with COUNT as 0 and SUM as NULL; for the values 2 and 3, COUNT gives 2 and SUM
  // 5.
  for (size_t i = 0; i < accs.size(); ++i) setText(row, aggregateSlotColumn(*plan.groupAggs[i]), accs[i].result());
  std::vector<ValueRow> out;
  // Runs after the slots are set, because HAVING is evaluated over this finished row; any result
  // but "true" drops it.
  if (plan.groupHaving && valueToString(evalExpr(plan.groupHaving, ctx, row)) != "true") return out;
  out.push_back(std::move(row));
  return out;
}

}  // namespace velmora
