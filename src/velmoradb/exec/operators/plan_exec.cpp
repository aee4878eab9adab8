#include "velmoradb/exec/operators/plan_exec.h"

#include "velmoradb/exec/eval/eval_extensions.h"
#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/operators/graph_traversal.h"
#include "velmoradb/exec/operators/group_by.h"
#include "velmoradb/exec/operators/join_frame.h"
#include "velmoradb/exec/operators/pivot.h"
#include "velmoradb/exec/operators/window_functions.h"
#include "velmoradb/exec/operators/projection.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/operators/sort_compare.h"
#include "velmoradb/exec/operators/table_scan.h"

namespace velmora {

// execFilterNode is in row_stream.cpp, beside the row stream it reads.

namespace {

// The first `need` rows of a scan: the store's walk stops there.
std::vector<ValueRow> scanFirstRows(const ExecutionContextPtr& ctx, const std::string& table, size_t need) {
  std::vector<ValueRow> out;
  if (need == 0) return out;
  scanTableRows(
      ctx, table,
      [&](ValueRow&& row) {
        out.push_back(std::move(row));
        return out.size() < need;
      },
      true);
  return out;
}

}  // namespace

std::vector<ValueRow> executePlan(const ExecutionContextPtr& ctx, const IRPlanPtr& plan) {
  return executePlan(ctx, plan, kAllRows);
}

std::vector<ValueRow> executePlan(const ExecutionContextPtr& ctx, const IRPlanPtr& plan, size_t need) {
  if (!plan) return {};
  switch (plan->kind) {
    case IRPlanKind::irpkScan:
      // A SELECT without FROM reads one row of no columns, so its WHERE,
      // ORDER BY and LIMIT act on the row it answers.
      if (plan->scanTable.empty()) return {ValueRow{}};
      return need == kAllRows ? execScan(ctx, plan->scanTable) : scanFirstRows(ctx, plan->scanTable, need);
    case IRPlanKind::irpkFilter:
      return execFilterNode(ctx, *plan, need);
    case IRPlanKind::irpkProject:
      return execProjectNode(ctx, *plan, need);
    case IRPlanKind::irpkGroupBy:
      return execGroupByNode(ctx, *plan);
    case IRPlanKind::irpkJoin:
      return execJoinNode(ctx, *plan, need);
    case IRPlanKind::irpkSort:
      return execSortNode(ctx, *plan, need);
    case IRPlanKind::irpkLimit:
      return execLimitNode(ctx, *plan);
    case IRPlanKind::irpkWindow:
      return execWindowNode(ctx, *plan);
    case IRPlanKind::irpkPivot:
      return execPivotNode(ctx, *plan);
    case IRPlanKind::irpkUnpivot:
      return execUnpivotNode(ctx, *plan);
    case IRPlanKind::irpkGraphTraversal:
      return execGraphTraversalNode(ctx, *plan);
    default:
      // Kinds that no SELECT lowering builds carry no rows.
      return {};
  }
}

}  // namespace velmora
