// Candidate rows of a SELECT's table, for statements and subqueries alike.
#include "velmoradb/exec/operators/table_candidates.h"

#include "velmoradb/exec/operators/in_subquery_path.h"
#include "velmoradb/exec/operators/index_path.h"

namespace velmora {

namespace {

// How many subquery scans read candidate rows right now, one inside the
// other: each binds its rows under a name of its own, as an enclosing scan
// may still be reading the rows bound before it. The engine starts no
// threads, so this is per statement in practice.
thread_local size_t candidateDepth = 0;

bool subqueryRoadOff(const ExecutionContext& ctx) {
  auto s = ctx.settings.find(kSubqueryIndexSetting);
  return s != ctx.settings.end() && s->second == "scan";
}

}  // namespace

std::optional<std::vector<ValueRow>> tableCandidateRows(const ExecutionContextPtr& ctx,
                                                        const Node& select, const IRPlan& plan) {
  auto rows = indexCandidateRows(ctx, select);
  if (!rows) rows = inSubqueryCandidateRows(ctx, select, plan);
  return rows;
}

SubqueryCandidates::SubqueryCandidates(const ExecutionContextPtr& ctx, const IRPlanPtr& plan)
    : ctx_(ctx) {
  if (!ctx || !plan || !plan->sourceSelect || subqueryRoadOff(*ctx)) return;
  const Node& select = *plan->sourceSelect;
  // A subquery's own WITH results are no results bound in the context.
  if (select.kind != NodeKind::nkSelect || !select.selWith().empty()) return;
  const NodePtr& from = select.selFrom();
  if (!from || from->kind != NodeKind::nkFrom || from->fromTable().empty()) return;
  IRPlan* scan = scanUnderShaping(plan, from->fromTable());
  if (!scan) return;
  auto rows = tableCandidateRows(ctx, select, *plan);
  if (!rows) return;
  bound_ = std::string(kIndexCandidatesName) + " " + std::to_string(candidateDepth + 1);
  ctx->cteResults[bound_] = std::move(*rows);
  ++candidateDepth;
  scan_ = scan;
  table_ = scan->scanTable;
  alias_ = scan->scanAlias;
  if (scan->scanAlias.empty()) scan->scanAlias = table_;
  scan->scanTable = bound_;
}

SubqueryCandidates::~SubqueryCandidates() {
  if (!scan_) return;
  scan_->scanTable = table_;
  scan_->scanAlias = alias_;
  ctx_->cteResults.erase(bound_);
  --candidateDepth;
}

}  // namespace velmora
