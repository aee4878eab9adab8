// Candidate rows of a SELECT from index lookups of an IN subquery's values.
#include "velmoradb/exec/operators/in_subquery_path.h"

#include "velmoradb/exec/catalog/plan_catalog.h"
#include "velmoradb/exec/eval/subquery_eval.h"
#include "velmoradb/exec/operators/index_path.h"
#include "velmoradb/exec/operators/row_stream.h"

namespace velmora {

namespace {

// A lookup and the read of its rows cost several times what a scanned row
// costs, so the values must be this many times fewer than the index's keys.
constexpr size_t kKeysPerValue = 8;

// The filter that reads the plan's table scan directly (the WHERE clause).
const IRPlan* whereOverScan(const IRPlan& plan) {
  // A HAVING filter over the grouping is passed on the way down.
  for (const IRPlan* p = belowRowShaping(&plan, false); p && p->kind == IRPlanKind::irpkFilter;
       p = belowRowShaping(p->filterSource.get(), false)) {
    if (p->filterSource && p->filterSource->kind == IRPlanKind::irpkScan) return p;
  }
  return nullptr;
}

// The column of the scanned table that `e` names, or nullptr.
const std::string* scanColumn(const IRExpr* e, const IRPlan& scan, const TableDef& def) {
  if (!e || e->kind != IRExprKind::irekField || e->fieldOuter != 0) return nullptr;
  const auto& path = e->fieldPath;
  if (path.empty() || path.size() > 2 || (path.size() == 2 && path.front() != scanQualifier(scan)))
    return nullptr;
  return def.findColumn(path.back()) ? &path.back() : nullptr;
}

// The values of the IN subquery; nothing when it is correlated or fails (the
// plan then meets the same failure where it meets it today, if it does).
std::optional<std::vector<std::string>> valuesOf(const IRExpr& in, const ExecutionContextPtr& ctx) {
  try {
    return independentInValues(in, ctx);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::vector<ValueRow>> inSubqueryCandidateRows(const ExecutionContextPtr& ctx,
                                                             const Node& select,
                                                             const IRPlan& plan) {
  if (auto s = ctx->settings.find(kInSubqueryPathSetting);
      s != ctx->settings.end() && s->second == "scan")
    return std::nullopt;
  const NodePtr& from = select.selFrom();
  if (!from || from->kind != NodeKind::nkFrom || from->fromTable().empty() ||
      from->fromSubquery() || !select.selJoins().empty())
    return std::nullopt;
  const IRPlan* where = whereOverScan(plan);
  if (!where || !where->filterCond) return std::nullopt;
  const IRPlan& scan = *where->filterSource;
  const std::string& t = scan.scanTable;
  if (t != from->fromTable() || ctx->btreeIndexes.empty() || ctx->cteResults.count(t) ||
      ctx->views.count(t))
    return std::nullopt;
  if (ctx->currentTxn && ctx->currentTxn->isActive()) return std::nullopt;
  const TableDef def = getTableDef(ctx, t);
  for (const IRExpr* e : andConjuncts(where->filterCond.get())) {
    if (!e || e->kind != IRExprKind::irekBinary || e->binOp != IRBinOp::irIn) continue;
    const std::string* column = scanColumn(e->binLeft.get(), scan, def);
    if (!column) continue;
    const BTreeIndexPtr index = findTableIndex(*ctx, t + "." + *column);
    if (!index) continue;
    auto values = valuesOf(*e, ctx);
    if (!values || values->size() * kKeysPerValue > static_cast<size_t>(index->size())) continue;
    std::vector<std::string> rowKeys;
    if (!equalityRowKeys(ctx, t, *column, *values, &rowKeys)) return std::nullopt;
    std::vector<ValueRow> rows;
    for (const auto& full : rowKeys) {
      for (auto& r : execPointRead(ctx, t, full.substr(t.size() + 1))) rows.push_back(std::move(r));
    }
    return rows;
  }
  return std::nullopt;
}

}  // namespace velmora
