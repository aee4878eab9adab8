/*
 * Hands a plan's rows to a sink one by one, straight from the table scan where the plan allows it
 * and otherwise from the finished result of executePlan. The safe-sink pair extends direct
 * streaming to a filter lying over such a scan, and execFilterNode uses the plain form to collect
 * just the passing rows.
 */
#include "velmoradb/exec/row_stream.h"

#include "velmoradb/exec/eval_typed.h"
#include "velmoradb/exec/plan_exec.h"
#include "velmoradb/exec/row_values.h"
#include "velmoradb/exec/table_scan.h"

namespace velmora {

bool planStreamsRows(const ExecutionContextPtr& ctx, const IRPlanPtr& plan) {
  return plan && plan->kind == IRPlanKind::irpkScan && !plan->scanTable.empty() &&
         scanStreamsRows(ctx, plan->scanTable);
}

bool forEachPlanRow(const ExecutionContextPtr& ctx, const IRPlanPtr& plan, size_t need, const RowSink& sink) {
  // The need is not handed to the scan, so a sink that wants fewer rows must stop it by answering
  // false.
  if (planStreamsRows(ctx, plan)) return scanTableRows(ctx, plan->scanTable, sink);
  for (auto& row : executePlan(ctx, plan, need)) {
    if (!sink(std::move(row))) return false;
  }
  return true;
}

namespace {

bool passesFilter(const ExecutionContextPtr& ctx, const IRPlan& filter, const ValueRow& row) {
  return valueToString(evalExpr(filter.filterCond, ctx, row)) == "true";
}

}  // namespace

bool planStreamsIntoSafeSink(const ExecutionContextPtr& ctx, const IRPlanPtr& plan) {
  if (planStreamsRows(ctx, plan)) return true;
  return plan && plan->kind == IRPlanKind::irpkFilter && plan->filterCond &&
         planStreamsRows(ctx, plan->filterSource);
}

bool forEachPlanRowIntoSafeSink(const ExecutionContextPtr& ctx, const IRPlanPtr& plan, const RowSink& sink) {
  if (planStreamsRows(ctx, plan) || !planStreamsIntoSafeSink(ctx, plan))
    return forEachPlanRow(ctx, plan, kAllRows, sink);
  // Past the check above, the plan can only be a filter with a condition over a named table scan,
  // so these members are set.
  const IRPlan& filter = *plan;
  // A rejected row answers true, which keeps the scan going; only the sink can end it.
  return scanTableRows(ctx, filter.filterSource->scanTable,
                       [&](ValueRow&& row) { return !passesFilter(ctx, filter, row) || sink(std::move(row)); });
}

std::vector<ValueRow> execFilterNode(const ExecutionContextPtr& ctx, const IRPlan& plan) {
  if (!plan.filterCond) return executePlan(ctx, plan.filterSource);
  // The source streams when making its rows cannot fail, so only the rows
  // that pass are ever held.
  std::vector<ValueRow> out;
  forEachPlanRow(ctx, plan.filterSource, kAllRows, [&](ValueRow&& row) {
    if (passesFilter(ctx, plan, row)) out.push_back(std::move(row));
    return true;
  });
  return out;
}

}  // namespace velmora
