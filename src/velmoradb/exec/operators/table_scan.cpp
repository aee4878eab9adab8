#include "velmoradb/exec/operators/table_scan.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "velmoradb/core/errors.h"
#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/eval/row_condition.h"
#include "velmoradb/exec/operators/row_stream.h"
#include "velmoradb/exec/rows/entry_reads.h"
#include "velmoradb/exec/rows/row_format.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/plan/ir_walk.h"
#include "velmoradb/plan/lower_expr.h"

namespace velmora {

namespace {

// Tables whose policies are being evaluated right now. The engine starts no
// threads, so this is per statement in practice.
thread_local std::vector<std::string> policyTablesInUse;

// The lowered USING conditions of the table's policies for "ALL" or the
// command, in policy order; policies without one hide nothing.
std::vector<IRExprPtr> applicableConditions(const ExecutionContext& ctx, const std::string& table,
                                            const std::string& command) {
  std::vector<IRExprPtr> conds;
  auto it = ctx.policies.find(table);
  if (it == ctx.policies.end()) return conds;
  for (const Policy& p : it->second) {
    if (p.command != "ALL" && p.command != command) continue;
    if (p.using_) conds.push_back(lowerExpr(p.using_));
  }
  return conds;
}

// True when the condition reads only the row's own columns and constants
// through comparisons, AND, OR, NOT and IS [NOT] NULL: nothing in it can raise
// an error, so judging rows while the consumer already takes the earlier ones
// changes the place of no failure.
bool conditionCannotFail(const IRExpr* root) {
  return walkExpr(root, [](const IRExpr& e) {
    switch (e.kind) {
      case IRExprKind::irekLiteral:
      case IRExprKind::irekField:
        return IRWalk::irwSkip;
      case IRExprKind::irekUnary:
        return e.unOp == IRBinOp::irNot || e.unOp == IRBinOp::irIsNull ||
                       e.unOp == IRBinOp::irIsNotNull
                   ? IRWalk::irwChildren
                   : IRWalk::irwStop;
      case IRExprKind::irekBinary: {
        const auto code = static_cast<uint8_t>(e.binOp);
        return code >= static_cast<uint8_t>(IRBinOp::irEq) &&
                       code <= static_cast<uint8_t>(IRBinOp::irOr)
                   ? IRWalk::irwChildren
                   : IRWalk::irwStop;
      }
      default:
        return IRWalk::irwStop;
    }
  });
}

// How a scan under policy conditions reads the store.
enum class PolicyRoad : uint8_t {
  prCopy,    // copy every entry first: a condition may read the store
  prJudge,   // judge each entry in place, hand on the kept rows after the walk
  prStream,  // judge each entry in place and hand it on at once
};

PolicyRoad policyRoad(const ExecutionContext& ctx, const std::vector<IRExprPtr>& conds,
                      bool sinkReadsOnlyRows) {
  auto forced = ctx.settings.find(kPolicyScanSetting);
  if (forced != ctx.settings.end() && forced->second == "copy") return PolicyRoad::prCopy;
  bool cannotFail = true;
  for (const auto& cond : conds) {
    if (!exprReadsOnlyRow(cond.get())) return PolicyRoad::prCopy;
    cannotFail = cannotFail && conditionCannotFail(cond.get());
  }
  return cannotFail && sinkReadsOnlyRows ? PolicyRoad::prStream : PolicyRoad::prJudge;
}

// A table's policies are judged again while they are being judged: the
// scope is refused.
void refuseReentry(const std::string& table) {
  if (std::find(policyTablesInUse.begin(), policyTablesInUse.end(), table) !=
      policyTablesInUse.end()) {
    throw ValueError("Row-level security policy of table '" + table +
                     "' refers back to its own table");
  }
}

// The conditions answered without the text evaluator, when every one can be;
// none otherwise.
std::vector<std::unique_ptr<RowCondition>> rowConditions(const ExecutionContext& ctx,
                                                         const std::vector<IRExprPtr>& conds) {
  std::vector<std::unique_ptr<RowCondition>> out;
  for (const auto& cond : conds) {
    out.push_back(RowCondition::compile(ctx, cond.get()));
    if (!out.back()) return {};
  }
  return out;
}

// Every condition must render "true" over the row.
bool conditionsHold(const ExecutionContextPtr& ctx, const std::string& table,
                    const std::vector<IRExprPtr>& conds, const ValueRow& row,
                    const std::vector<std::unique_ptr<RowCondition>>& fast = {}) {
  if (conds.empty()) return true;
  if (!fast.empty()) {
    // They read the row's own columns only, as under the policy scope, and
    // no table: the scope is only checked, not opened.
    refuseReentry(table);
    for (const auto& cond : fast) {
      if (!cond->holds(nullptr, row)) return false;
    }
    return true;
  }
  PolicyScope scope(*ctx, table);
  for (const auto& cond : conds) {
    if (valueToString(evalExpr(cond, ctx, row)) != "true") return false;
  }
  return true;
}

// The outer row's qualified columns: a correlated subquery's outer row offers
// the enclosing rows' columns under every qualifier the subquery reads them
// by (see the subquery evaluator), and the subquery's rows carry them so that
// `outer.c` is found beside the row's own columns.
// An outer row without qualified columns names them by the tables its plan
// reads that it does not scan.
void addOuterColumns(const ExecutionContext& ctx, ValueRow& row) {
  bool qualified = false;
  for (const auto& [name, text] : ctx.outerRow) {
    if (name.empty() || name[0] == '$' || name.find('.') == std::string::npos) continue;
    setText(row, name, text);
    qualified = true;
  }
  if (qualified || !ctx.outerPlan) return;
  std::vector<std::string> tables;
  collectCorrelatedTablesFromPlan(ctx.outerPlan.get(), tables);
  for (const auto& [name, text] : ctx.outerRow) {
    if (name.empty() || name[0] == '$') continue;
    for (const auto& t : tables) setText(row, t + "." + name, text);
  }
}

}  // namespace

PolicyScope::PolicyScope(ExecutionContext& ctx, const std::string& table) : hidden_(ctx) {
  refuseReentry(table);
  policyTablesInUse.push_back(table);
}

PolicyScope::~PolicyScope() { policyTablesInUse.pop_back(); }

bool passesPolicy(const ExecutionContextPtr& ctx, const std::string& table,
                  const std::string& command, const ValueRow& row) {
  if (isUnrestricted(*ctx)) return true;
  if (command == "SELECT" && !hasReadGrant(ctx, table)) return false;
  return conditionsHold(ctx, table, applicableConditions(*ctx, table, command), row);
}

ValueRow decodeStoredRow(std::string_view keyPart, std::string_view rowText) {
  return ValueRow::storedEntry(std::string(keyPart), std::string(rowText));
}

bool scanTableRows(const ExecutionContextPtr& ctx, const std::string& table,
                   const std::function<bool(ValueRow&&)>& sink, bool sinkReadsOnlyRows) {
  auto cte = ctx->cteResults.find(table);
  if (cte != ctx->cteResults.end()) {
    // Inside a correlated subquery the outer columns join these rows as they
    // join stored ones; without them `outer.c` would read the row's own c.
    const bool correlated = !ctx->outerRow.empty();
    for (const ValueRow& row : cte->second) {
      ValueRow copy(row);
      if (correlated) addOuterColumns(*ctx, copy);
      if (!sink(std::move(copy))) return false;
    }
    return true;
  }
  if (!ctx->lsm) return true;
  const bool restricted = !isUnrestricted(*ctx);
  // The read grant is one store lookup per scan, not per row.
  if (restricted && !hasReadGrant(ctx, table)) return true;
  // The conditions are lowered once for the whole scan.
  const std::vector<IRExprPtr> conds =
      restricted ? applicableConditions(*ctx, table, "SELECT") : std::vector<IRExprPtr>{};
  const std::string prefix = table + ".";
  auto rowOf = [&](std::string keyPart, std::string text) {
    // Its columns are decoded on first use.
    ValueRow row = ValueRow::storedEntry(std::move(keyPart), std::move(text));
    if (!ctx->outerRow.empty()) addOuterColumns(*ctx, row);
    return row;
  };
  // The open transaction's own writes are seen over the store.
  if (conds.empty() && sinkReadsOnlyRows) {
    // Each row is made from the store's entry in place and handed on at once:
    // only what the sink keeps is held. A row the sink does not keep (moves
    // from) is made again for the next entry in the room of its cells.
    ValueRow row;
    return visitEntries(ctx, prefix, [&](std::string_view key, std::string_view text) {
      row.resetStoredEntry(key.substr(prefix.size()), text);
      if (!ctx->outerRow.empty()) addOuterColumns(*ctx, row);
      return sink(std::move(row));
    });
  }
  const PolicyRoad road =
      conds.empty() ? PolicyRoad::prCopy : policyRoad(*ctx, conds, sinkReadsOnlyRows);
  const auto fast = rowConditions(*ctx, conds);
  if (road == PolicyRoad::prStream) {
    // No condition can fail, so rows go on as they are judged, as on the
    // unrestricted road; a row that is not kept is made again in place.
    ValueRow row;
    return visitEntries(ctx, prefix, [&](std::string_view key, std::string_view text) {
      row.resetStoredEntry(key.substr(prefix.size()), text);
      if (!conditionsHold(ctx, table, conds, row, fast)) return true;
      if (!ctx->outerRow.empty()) addOuterColumns(*ctx, row);
      return sink(std::move(row));
    });
  }
  // Policy conditions may fail; every row is judged before the first is
  // handed on, so that such a failure comes before any of the consumer's.
  std::vector<ValueRow> kept;
  if (road == PolicyRoad::prJudge) {
    // The conditions read only the row, so they are judged while the store
    // walks its entries, and only the rows they keep are copied.
    ValueRow row;
    visitEntries(ctx, prefix, [&](std::string_view key, std::string_view text) {
      row.resetStoredEntry(key.substr(prefix.size()), text);
      if (conditionsHold(ctx, table, conds, row, fast)) kept.push_back(std::move(row));
      return true;
    });
  } else {
    std::vector<KeyValue> pairs = scanEntries(ctx, prefix);
    if (conds.empty()) {
      for (auto& pair : pairs) {
        if (!sink(rowOf(pair.first.substr(prefix.size()), std::move(pair.second)))) return false;
      }
      return true;
    }
    for (auto& pair : pairs) {
      // A policy condition sees the table's own columns only.
      ValueRow row =
          ValueRow::storedEntry(pair.first.substr(prefix.size()), std::move(pair.second));
      if (conditionsHold(ctx, table, conds, row)) kept.push_back(std::move(row));
    }
  }
  for (auto& row : kept) {
    if (!ctx->outerRow.empty()) addOuterColumns(*ctx, row);
    if (!sink(std::move(row))) return false;
  }
  return true;
}

bool scanStreamsRows(const ExecutionContextPtr& ctx, const std::string& table) {
  if (ctx->cteResults.count(table) || isUnrestricted(*ctx)) return true;
  const std::vector<IRExprPtr> conds = applicableConditions(*ctx, table, "SELECT");
  return conds.empty() || policyRoad(*ctx, conds, true) == PolicyRoad::prStream;
}

std::optional<int64_t> countTableRows(const ExecutionContextPtr& ctx, const std::string& table) {
  if (ctx->cteResults.count(table) || !ctx->lsm || !isUnrestricted(*ctx) || ctx->guarded)
    return std::nullopt;
  // Inside a transaction the scan shows the transaction's own writes too.
  if (ctx->currentTxn && ctx->currentTxn->isActive()) return std::nullopt;
  return static_cast<int64_t>(ctx->lsm->countPrefix(table + "."));
}

std::vector<ValueRow> execScan(const ExecutionContextPtr& ctx, const std::string& table) {
  std::vector<ValueRow> out;
  scanTableRows(
      ctx, table,
      [&](ValueRow&& row) {
        out.push_back(std::move(row));
        return true;
      },
      true);
  return out;
}

void collectCorrelatedTables(const IRExpr* e, std::vector<std::string>& tables) {
  if (!e) return;
  auto add = [&](const std::string& t) {
    if (std::find(tables.begin(), tables.end(), t) == tables.end()) tables.push_back(t);
  };
  auto each = [&](const IRExprs& list) {
    for (const auto& x : list) collectCorrelatedTables(x.get(), tables);
  };
  switch (e->kind) {
    case IRExprKind::irekField:
      if (e->fieldPath.size() >= 2) add(e->fieldPath.front());
      break;
    case IRExprKind::irekUnary:
      collectCorrelatedTables(e->unExpr.get(), tables);
      break;
    case IRExprKind::irekBinary: {
      // Long AND/OR chains are walked without nesting calls.
      std::vector<const IRExpr*> stack{e};
      while (!stack.empty()) {
        const IRExpr* n = stack.back();
        stack.pop_back();
        if (!n) continue;
        if (n->kind == IRExprKind::irekBinary) {
          stack.push_back(n->binRight.get());
          stack.push_back(n->binLeft.get());
        } else {
          collectCorrelatedTables(n, tables);
        }
      }
      break;
    }
    case IRExprKind::irekAggregate:
      each(e->aggArgs);
      break;
    case IRExprKind::irekFuncCall:
      each(e->irFuncArgs);
      break;
    case IRExprKind::irekCast:
      collectCorrelatedTables(e->irCastExpr.get(), tables);
      break;
    case IRExprKind::irekConditional:
      collectCorrelatedTables(e->cond.get(), tables);
      collectCorrelatedTables(e->thenExpr.get(), tables);
      collectCorrelatedTables(e->elseExpr.get(), tables);
      break;
    case IRExprKind::irekWindowFunc:
      each(e->wfArgs);
      each(e->wfPartition);
      each(e->wfOrderBy);
      break;
    default:
      break;
  }
}

void collectCorrelatedTablesFromPlan(const IRPlan* plan, std::vector<std::string>& tables) {
  while (plan) {
    auto each = [&](const IRExprs& list) {
      for (const auto& x : list) collectCorrelatedTables(x.get(), tables);
    };
    switch (plan->kind) {
      case IRPlanKind::irpkFilter:
        collectCorrelatedTables(plan->filterCond.get(), tables);
        plan = plan->filterSource.get();
        break;
      case IRPlanKind::irpkProject:
        each(plan->projectExprs);
        plan = plan->projectSource.get();
        break;
      case IRPlanKind::irpkSort:
        each(plan->sortExprs);
        plan = plan->sortSource.get();
        break;
      case IRPlanKind::irpkLimit:
        plan = plan->limitSource.get();
        break;
      case IRPlanKind::irpkGroupBy:
        each(plan->groupKeys);
        for (const auto& agg : plan->groupAggs) {
          if (agg) each(agg->aggArgs);
        }
        plan = plan->groupSource.get();
        break;
      case IRPlanKind::irpkUnion:
        collectCorrelatedTablesFromPlan(plan->unionLeft.get(), tables);
        plan = plan->unionRight.get();
        break;
      case IRPlanKind::irpkJoin:
        collectCorrelatedTables(plan->joinCond.get(), tables);
        collectCorrelatedTablesFromPlan(plan->joinLeft.get(), tables);
        plan = plan->joinRight.get();
        break;
      default:
        return;
    }
  }
}

void forEachStoredRow(const ExecutionContextPtr& ctx, const std::string& table,
                      const std::function<bool(ValueRow&&)>& sink) {
  // The scan's read filter applies to the current user; these readers see all.
  std::string savedUser;
  std::swap(savedUser, ctx->currentUser);
  try {
    scanTableRows(ctx, table, sink);
  } catch (...) {
    std::swap(savedUser, ctx->currentUser);
    throw;
  }
  std::swap(savedUser, ctx->currentUser);
}

std::vector<ValueRow> scanAllRows(const ExecutionContextPtr& ctx, const std::string& table) {
  std::vector<ValueRow> rows;
  forEachStoredRow(ctx, table, [&](ValueRow&& row) {
    rows.push_back(std::move(row));
    return true;
  });
  return rows;
}

}  // namespace velmora
