#include "velmoradb/exec/operators/hash_join.h"

#include "velmoradb/exec/catalog/plan_catalog.h"
#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/operators/index_join.h"
#include "velmoradb/exec/operators/join_keys.h"
#include "velmoradb/exec/operators/join_reads.h"
#include "velmoradb/exec/operators/plan_exec.h"
#include "velmoradb/exec/operators/projection.h"
#include "velmoradb/exec/operators/row_stream.h"
#include "velmoradb/exec/rows/row_values.h"

namespace velmora {

namespace {

// The right rows whose keys equal each left row's, in right-row order: a
// list per left row, all in one array (begin[i] .. begin[i + 1]).
struct Candidates {
  std::vector<uint32_t> begin;
  std::vector<uint32_t> right;
};

// Built on the left side and probed with the right rows in order, so every
// left row's partners come out in right-row order.
Candidates probeFromRight(const JoinSide& left, const JoinSide& right, const EquiJoinKeys& keys) {
  const JoinKeyTable table(left.rows, keys.left);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  JoinKey key;
  for (size_t j = 0; j < right.rows.size(); ++j) {
    if (!joinKeyOf(right.rows[j], keys.right, key)) continue;
    for (uint32_t i = table.first(key); i != JoinKeyTable::kNoRow; i = table.next(i))
      pairs.emplace_back(i, static_cast<uint32_t>(j));
  }
  Candidates c;
  c.begin.assign(left.rows.size() + 1, 0);
  for (const auto& p : pairs) ++c.begin[p.first + 1];
  for (size_t i = 1; i < c.begin.size(); ++i) c.begin[i] += c.begin[i - 1];
  c.right.resize(pairs.size());
  std::vector<uint32_t> fill(c.begin.begin(), c.begin.end() - 1);
  for (const auto& p : pairs) c.right[fill[p.first]++] = p.second;
  return c;
}

bool holds(const ExecutionContextPtr& ctx, const std::vector<const IRExpr*>& conds,
           const ValueRow& merged) {
  if (conds.empty()) return true;
  EvalRow view(merged);
  for (const IRExpr* cond : conds) {
    if (valueToString(evalExpr(cond, ctx, view)) != "true") return false;
  }
  return true;
}

// A left side whose rows can be handed on one at a time with their names
// known before any is read: a scan of a declared table (its rows carry its
// declared columns), or a FROM subquery that projects plain columns of a
// filtered or plain scan (its rows carry exactly its output names). Its
// rows are made as today: nothing that could fail is evaluated but the
// scan's filter, in row order.
struct StreamedLeft {
  const IRPlan* project = nullptr;  // the subquery's projection, or none
  IRPlanPtr source;                 // what is read: the scan, or the projection's input
};

std::optional<StreamedLeft> streamedLeft(const ExecutionContextPtr& ctx, const IRPlanPtr& plan) {
  StreamedLeft left;
  left.source = plan;
  if (plan && plan->kind == IRPlanKind::irpkProject) {
    if (plan->projectDistinct || plan->projectAliases.size() != plan->projectExprs.size() ||
        plan->projectAliases.empty())
      return std::nullopt;
    for (const auto& e : plan->projectExprs) {
      if (!e || e->kind != IRExprKind::irekField) return std::nullopt;
    }
    left.project = plan.get();
    left.source = plan->projectSource;
  }
  const IRPlan* scan = left.source.get();
  if (left.project && scan && scan->kind == IRPlanKind::irpkFilter) scan = scan->filterSource.get();
  if (!scan || scan->kind != IRPlanKind::irpkScan || scan->scanTable.empty()) return std::nullopt;
  if (!left.project &&
      (ctx->cteResults.count(scan->scanTable) || getTableDef(ctx, scan->scanTable).columns.empty()))
    return std::nullopt;
  return left;
}

}  // namespace

std::optional<std::vector<ValueRow>> innerJoinFirstRows(const ExecutionContextPtr& ctx,
                                                        IRPlan& plan, size_t need) {
  if (plan.joinKind != JoinKind::jkInner || plan.joinLateral || need == kAllRows)
    return std::nullopt;
  auto forced = ctx->settings.find(kJoinStrategySetting);
  if (forced != ctx->settings.end() && forced->second != "hash") return std::nullopt;
  const std::optional<StreamedLeft> streamed = streamedLeft(ctx, plan.joinLeft);
  // The right side is read first: nothing in making its rows may fail.
  if (!streamed || !planStreamsRows(ctx, plan.joinRight)) return std::nullopt;

  JoinSide left;
  if (streamed->project) {
    // Every row of the projection carries its output names in this order.
    ValueRow names;
    for (const auto& alias : streamed->project->projectAliases)
      names.insert_or_assign(alias, Value{});
    left.rows.push_back(std::move(names));
  }
  describeJoinSide(ctx, plan.joinLeft.get(), left);
  left.rows.clear();
  JoinSide declared;
  describeJoinSide(ctx, plan.joinRight.get(), declared);
  std::string leftKey, rightKey;
  // Where an index of the right table may serve, its lookups can cost less.
  if (joinEquality(plan.joinCond.get(), left, declared, leftKey, rightKey) &&
      joinIndex(ctx, plan.joinRight.get(), rightKey))
    return std::nullopt;

  JoinSide right;
  right.rows = executePlan(ctx, plan.joinRight);
  describeJoinSide(ctx, plan.joinRight.get(), right);
  EquiJoinKeys keys;
  if (!splitEquiJoin(plan.joinCond.get(), left, right, keys) || !keys.residual.empty())
    return std::nullopt;
  plan.joinStrategy = JoinStrategy::jsHashJoin;
  plan.joinHashCol = keys.right.front();

  const JoinKeyTable table(right.rows, keys.right);
  const RowMerger merge(left, right);
  std::vector<ValueRow> out;
  JoinKey key;
  auto probe = [&](ValueRow&& l) {
    if (joinKeyOf(l, keys.left, key)) {
      for (uint32_t j = table.first(key); j != JoinKeyTable::kNoRow; j = table.next(j))
        out.push_back(merge(&l, &right.rows[j]));
    }
    return out.size() < need;
  };
  if (streamed->project) {
    const IRPlan& project = *streamed->project;
    forEachPlanRowIntoSafeSink(
        ctx, streamed->source,
        [&](ValueRow&& row) { return probe(projectRow(ctx, project, std::move(row))); }, true);
  } else {
    forEachPlanRow(ctx, streamed->source, kAllRows, probe, true);
  }
  return out;
}

bool splitEquiJoin(const IRExpr* cond, const JoinSide& l, const JoinSide& r, EquiJoinKeys& out) {
  out = EquiJoinKeys{};
  if (!cond) return false;
  for (const IRExpr* e : andConjuncts(cond)) {
    std::string leftName, rightName;
    if (joinEquality(e, l, r, leftName, rightName)) {
      out.left.push_back(std::move(leftName));
      out.right.push_back(std::move(rightName));
    } else {
      out.residual.push_back(e);
    }
  }
  return !out.left.empty();
}

std::vector<ValueRow> hashJoin(const ExecutionContextPtr& ctx, const IRPlan& plan,
                               const JoinSide& left, const JoinSide& right,
                               const EquiJoinKeys& keys, const std::vector<std::string>* read,
                               const IRPlan* project) {
  const bool padLeft = plan.joinKind == JoinKind::jkLeft || plan.joinKind == JoinKind::jkFull;
  const bool padRight = plan.joinKind == JoinKind::jkRight || plan.joinKind == JoinKind::jkFull;
  std::vector<char> rightMatched(padRight ? right.rows.size() : 0, 0);
  const RowMerger merged(left, right, read);
  std::optional<JoinProjection> projected;
  if (project) projected.emplace(*project, merged);
  auto merge = [&](const ValueRow* l, const ValueRow* r) {
    return projected ? (*projected)(l, r) : merged(l, r);
  };
  std::vector<ValueRow> out;
  out.reserve(left.rows.size());
  // Each left row with its candidate right rows, the order the nested loop
  // tests them in.
  const ValueRow* l = nullptr;
  bool matched = false;
  auto emit = [&](uint32_t j) {
    ValueRow merged = merge(l, &right.rows[j]);
    if (!holds(ctx, keys.residual, merged)) return;
    matched = true;
    if (padRight) rightMatched[j] = 1;
    out.push_back(std::move(merged));
  };
  auto start = [&](size_t i) {
    l = &left.rows[i];
    matched = false;
  };
  auto finish = [&] {
    if (!matched && padLeft) out.push_back(merge(l, nullptr));
  };
  if (left.rows.size() < right.rows.size()) {
    const Candidates c = probeFromRight(left, right, keys);
    for (size_t i = 0; i < left.rows.size(); ++i) {
      start(i);
      for (uint32_t k = c.begin[i]; k != c.begin[i + 1]; ++k) emit(c.right[k]);
      finish();
    }
  } else {
    const JoinKeyTable table(right.rows, keys.right);
    JoinKey key;
    for (size_t i = 0; i < left.rows.size(); ++i) {
      start(i);
      if (joinKeyOf(left.rows[i], keys.left, key)) {
        for (uint32_t j = table.first(key); j != JoinKeyTable::kNoRow; j = table.next(j)) emit(j);
      }
      finish();
    }
  }
  for (size_t j = 0; j < rightMatched.size(); ++j) {
    if (!rightMatched[j]) out.push_back(merge(nullptr, &right.rows[j]));
  }
  return out;
}

}  // namespace velmora
