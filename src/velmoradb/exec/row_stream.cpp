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
  if (planStreamsRows(ctx, plan)) return scanTableRows(ctx, plan->scanTable, sink);
  for (auto& row : executePlan(ctx, plan, need)) {
    if (!sink(std::move(row))) return false;
  }
  return true;
}

std::vector<ValueRow> execFilterNode(const ExecutionContextPtr& ctx, const IRPlan& plan) {
  if (!plan.filterCond) return executePlan(ctx, plan.filterSource);
  // The source streams when making its rows cannot fail, so only the rows
  // that pass are ever held.
  std::vector<ValueRow> out;
  forEachPlanRow(ctx, plan.filterSource, kAllRows, [&](ValueRow&& row) {
    if (valueToString(evalExpr(plan.filterCond, ctx, row)) == "true") out.push_back(std::move(row));
    return true;
  });
  return out;
}

}  // namespace velmora
