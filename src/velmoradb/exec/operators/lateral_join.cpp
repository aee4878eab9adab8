// The LATERAL join: the right subquery's filters, ordering and row limit
// applied to its table's rows for every left row, the left row's columns
// visible to them. The subquery's select list, grouping and HAVING are not
// applied; a RIGHT LATERAL join acts as an inner one, a FULL one as LEFT.
#include "velmoradb/exec/operators/join_strategies.h"

#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/operators/sort_compare.h"
#include "velmoradb/exec/operators/table_scan.h"

namespace velmora {

namespace {

struct RightWalk {
  std::vector<const IRExpr*> filters;
  const IRPlan* sort = nullptr;
  const IRPlan* limit = nullptr;
  const IRPlan* scan = nullptr;
};

RightWalk walkRight(const IRPlan* p) {
  RightWalk w;
  while (p) {
    switch (p->kind) {
      case IRPlanKind::irpkScan:
        w.scan = p;
        return w;
      case IRPlanKind::irpkFilter:
        if (p->filterCond) w.filters.push_back(p->filterCond.get());
        p = p->filterSource.get();
        break;
      case IRPlanKind::irpkSort:
        if (!w.sort) w.sort = p;
        p = p->sortSource.get();
        break;
      case IRPlanKind::irpkLimit:
        if (!w.limit) w.limit = p;
        p = p->limitSource.get();
        break;
      case IRPlanKind::irpkProject:
        p = p->projectSource.get();
        break;
      case IRPlanKind::irpkGroupBy:
        p = p->groupSource.get();
        break;
      default:
        return w;
    }
  }
  return w;
}

}  // namespace

std::vector<ValueRow> execLateralJoin(const ExecutionContextPtr& ctx, const IRPlan& plan, JoinSide& left) {
  const RightWalk walk = walkRight(plan.joinRight.get());
  JoinSide right;
  if (walk.scan && !walk.scan->scanTable.empty()) right.rows = execScan(ctx, walk.scan->scanTable);
  // The right rows answer to the subquery's alias and to the name their
  // table has inside it, so that orders.amount inside the subquery reads the
  // right row; the left row keeps every other name.
  if (walk.scan) {
    IRPlan named(IRPlanKind::irpkScan);
    named.scanTable = walk.scan->scanTable;
    named.scanAlias = walk.scan->scanAlias;
    describeJoinSide(ctx, &named, right);
  }
  if (!plan.joinAlias.empty()) right.qualifiers.insert(right.qualifiers.begin(), plan.joinAlias);

  std::vector<bool> descending;
  if (walk.sort) {
    for (bool asc : walk.sort->sortDirs) descending.push_back(!asc);
  }
  int64_t offset = 0;
  bool hasCount = false;
  int64_t count = 0;
  if (walk.limit) {
    offset = walk.limit->limitOffset;
    hasCount = walk.limit->limitHasCount;
    count = walk.limit->limitCount;
  }
  const bool pad = plan.joinKind == JoinKind::jkLeft || plan.joinKind == JoinKind::jkFull;
  const RowMerger merge(left, right);
  // The subquery's own WHERE and ORDER BY read a plain name from its table's
  // row first, as every subquery does; the left row gives the names the
  // table lacks.
  const RowMerger inner(right, left);
  static const std::string kRightPos = "$lateral_right";

  std::vector<ValueRow> out;
  std::vector<ValueRow> matches;
  for (const auto& l : left.rows) {
    matches.clear();
    for (size_t i = 0; i < right.rows.size(); ++i) {
      const ValueRow& r = right.rows[i];
      ValueRow own = inner(&r, &l);
      bool keep = true;
      for (const IRExpr* f : walk.filters) {
        if (valueToString(evalExpr(f, ctx, EvalRow(own))) != "true") {
          keep = false;
          break;
        }
      }
      if (keep && plan.joinCond &&
          valueToString(evalExpr(plan.joinCond, ctx, merge(&l, &r))) != "true")
        keep = false;
      if (!keep) continue;
      own.insert_or_assign(kRightPos, Value::ofInt64(static_cast<int64_t>(i)));
      matches.push_back(std::move(own));
    }
    if (walk.sort && matches.size() > 1) {
      stableMergeSort(matches, [&](const ValueRow& a, const ValueRow& b) {
        return compareRowsByOrder(walk.sort->sortExprs, descending, ctx, a, b);
      });
    }
    std::vector<ValueRow> kept = sliceRows(std::move(matches), offset, hasCount, count);
    matches = std::vector<ValueRow>();
    if (!kept.empty()) {
      for (auto& m : kept)
        out.push_back(merge(&l, &right.rows[static_cast<size_t>(m.at(kRightPos).int64Val())]));
    } else if (pad) {
      out.push_back(merge(&l, nullptr));
    }
  }
  return out;
}

}  // namespace velmora
