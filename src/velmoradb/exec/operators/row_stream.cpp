/*
 * Feeds a plan's rows to a callback, either from a direct table walk or from a finished vector of
 * rows. The streaming checks pick the path: a bare scan always qualifies by the same test, and a
 * filter directly over one only for a sink that cannot fail. A false from the sink ends the
 * reading on both paths. The expression helpers tell whether a condition reads the row alone,
 * which the scan is told before it starts, and execFilterNode builds the filter node on these
 * parts.
 */
#include "velmoradb/exec/operators/row_stream.h"

#include <vector>

#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/eval/row_condition.h"
#include "velmoradb/exec/operators/plan_exec.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/operators/table_scan.h"
#include "velmoradb/plan/ir_walk.h"

namespace velmora {

bool planStreamsRows(const ExecutionContextPtr& ctx, const IRPlanPtr& plan) {
  // An empty table name is the one-row source of a SELECT without FROM, which executePlan makes
  // itself, so it never goes to the table scan.
  return plan && plan->kind == IRPlanKind::irpkScan && !plan->scanTable.empty() &&
         scanStreamsRows(ctx, plan->scanTable);
}

bool forEachPlanRow(const ExecutionContextPtr& ctx, const IRPlanPtr& plan, size_t need, const RowSink& sink,
                    bool sinkReadsOnlyRows) {
  if (planStreamsRows(ctx, plan)) return scanTableRows(ctx, plan->scanTable, sink, sinkReadsOnlyRows);
  // Here every row is made before the sink sees the first, and more than need may come; a sink
  // with a limit has to count for itself.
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

bool forEachPlanRowIntoSafeSink(const ExecutionContextPtr& ctx, const IRPlanPtr& plan, const RowSink& sink,
                                bool sinkReadsOnlyRows) {
  // Past this test the plan is a filter with a condition over a streaming scan, which the
  // dereferences below rely on.
  if (planStreamsRows(ctx, plan) || !planStreamsIntoSafeSink(ctx, plan))
    return forEachPlanRow(ctx, plan, kAllRows, sink, sinkReadsOnlyRows);
  const IRPlan& filter = *plan;
  const auto fast = RowCondition::compile(*ctx, filter.filterCond.get());
  return scanTableRows(
      ctx, filter.filterSource->scanTable,
      [&](ValueRow&& row) {
        // A rejected row answers true without reaching the sink, so the walk goes on; only the
        // sink's own false stops it.
        return !(fast ? fast->holds(ctx.get(), row) : passesFilter(ctx, filter, row)) || sink(std::move(row));
      },
      sinkReadsOnlyRows && exprReadsOnlyRow(filter.filterCond.get()));
}

const IRPlan* belowRowShaping(const IRPlan* p, bool throughWindows) {
  while (p) {
    switch (p->kind) {
      case IRPlanKind::irpkLimit:
        p = p->limitSource.get();
        break;
      case IRPlanKind::irpkProject:
        p = p->projectSource.get();
        break;
      case IRPlanKind::irpkSort:
        p = p->sortSource.get();
        break;
      case IRPlanKind::irpkGroupBy:
        p = p->groupSource.get();
        break;
      case IRPlanKind::irpkWindow:
        if (!throughWindows) return p;
        p = p->windowSource.get();
        break;
      default:
        // Filters and joins end the descent too: for a limit over a sort over a filter, the filter
        // is returned.
        return p;
    }
  }
  return p;
}

std::vector<const IRExpr*> andConjuncts(const IRExpr* root) {
  std::vector<const IRExpr*> out;
  std::vector<const IRExpr*> stack{root};
  while (!stack.empty()) {
    const IRExpr* e = stack.back();
    stack.pop_back();
    if (e && e->kind == IRExprKind::irekBinary && e->binOp == IRBinOp::irAnd) {
      // The right side is pushed first so the left is popped first: (a AND b) AND c comes out as
      // a, b, c. A null operand or root stays in the list as a null entry.
      stack.push_back(e->binRight.get());
      stack.push_back(e->binLeft.get());
    } else {
      out.push_back(e);
    }
  }
  return out;
}

bool exprReadsOnlyRow(const IRExpr* root) {
  return walkExpr(root, [](const IRExpr& e) {
    switch (e.kind) {
      case IRExprKind::irekLiteral:
      case IRExprKind::irekField:
        return IRWalk::irwSkip;
      case IRExprKind::irekBinary:
        switch (e.binOp) {
          case IRBinOp::irIn:
          case IRBinOp::irNotIn:
          case IRBinOp::irFtsMatch:
            // Refused whatever the operands are, even for a column against literals.
            return IRWalk::irwStop;
          default:
            return IRWalk::irwChildren;
        }
      case IRExprKind::irekUnary:
      case IRExprKind::irekConditional:
      case IRExprKind::irekJsonPath:
        return IRWalk::irwChildren;
      default:
        return IRWalk::irwStop;
    }
  });
}

std::vector<ValueRow> execFilterNode(const ExecutionContextPtr& ctx, const IRPlan& plan, size_t need) {
  if (!plan.filterCond) return executePlan(ctx, plan.filterSource, need);
  std::vector<ValueRow> out;
  // The sink checks the count only after taking a row, so a need of 0 could otherwise return one.
  if (need == 0) return out;
  // The source streams when making its rows cannot fail, so only the rows
  // that pass are ever held, and a streamed source is read no further than
  // the row that makes `need`.
  const auto fast = RowCondition::compile(*ctx, plan.filterCond.get());
  // The source gets no bound because need counts passing rows: with need 10 and ten failing rows
  // in front, a bounded source would lose later matches.
  forEachPlanRow(
      ctx, plan.filterSource, kAllRows,
      [&](ValueRow&& row) {
        if (fast ? fast->holds(ctx.get(), row) : passesFilter(ctx, plan, row)) out.push_back(std::move(row));
        return out.size() < need;
      },
      exprReadsOnlyRow(plan.filterCond.get()));
  return out;
}

}  // namespace velmora
