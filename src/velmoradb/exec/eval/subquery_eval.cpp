#include "velmoradb/exec/eval/subquery_eval.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "velmoradb/core/errors.h"
#include "velmoradb/exec/caller_state.h"
#include "velmoradb/exec/eval/eval_text.h"
#include "velmoradb/exec/eval/keyed_subquery.h"
#include "velmoradb/exec/eval/prepared_state.h"
#include "velmoradb/exec/eval/value_keys.h"
#include "velmoradb/exec/operators/plan_exec.h"
#include "velmoradb/exec/operators/table_candidates.h"
#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/plan/ir_walk.h"
#include "velmoradb/query/lexer.h"

namespace velmora {

namespace {

// One column reference of a plan: its path, how many queries out lowering
// found its table (IRExpr::fieldOuter), and how many subqueries deep below
// the plan it stands (0 in the plan's own clauses).
struct FieldRead {
  std::vector<std::string> path;
  int outer = 0;
  int depth = 0;
  // Whether it names a table of a query around the plan.
  bool outsidePlan() const { return outer > depth; }
  // Whether it names a table of the query whose row is the plan's outer row.
  bool ofOuterRow() const { return outer == depth + 1; }
};

// What a plan reads and what it provides, collected over the plan and every
// subquery nested in its expressions.
struct PlanReads {
  // Scanned table names and aliases, the nested subqueries' included: what a
  // reference that lowering could not place may be read from.
  std::vector<std::string> ownTables;
  // The names the plan's own rows answer to (scanQualifier, the aliases of
  // its LATERAL subqueries), without those of nested subqueries.
  std::vector<std::string> ownQualifiers;
  std::vector<FieldRead> fields;
  bool volatileCall = false;
  int depth = 0;  // of the clauses being read, below the plan

  void expr(const IRExpr* e);
  void plan(const IRPlan* p);
  void nested(const IRPlan* p);
  void exprs(const IRExprs& list) {
    for (const auto& x : list) expr(x.get());
  }
};

bool isVolatileFunction(const std::string& name) {
  static const char* const kNames[] = {"nextval", "currval", "now", "datetime", "uuid", "gen_random_uuid",
                                       "snowflake_id"};
  std::string lowered = lowerUnicode(name);
  return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return lowered == n; });
}

void PlanReads::expr(const IRExpr* root) {
  walkExpr(root, [&](const IRExpr& e) {
    switch (e.kind) {
      case IRExprKind::irekField:
        fields.push_back({e.fieldPath, e.fieldOuter, depth});
        break;
      case IRExprKind::irekExists:
        nested(e.existsSubquery.get());
        break;
      case IRExprKind::irekSubquery:
        nested(e.subqueryPlan.get());
        break;
      case IRExprKind::irekFuncCall:
        if (isVolatileFunction(e.irFunc)) volatileCall = true;
        break;
      default:
        break;
    }
    return IRWalk::irwChildren;
  });
}

// A subquery that runs with a row of this plan as its outer row.
void PlanReads::nested(const IRPlan* p) {
  PlanReads inner;
  inner.depth = depth + 1;
  inner.plan(p);
  ownTables.insert(ownTables.end(), inner.ownTables.begin(), inner.ownTables.end());
  fields.insert(fields.end(), inner.fields.begin(), inner.fields.end());
  volatileCall = volatileCall || inner.volatileCall;
}

void PlanReads::plan(const IRPlan* p) {
  if (!p) return;
  switch (p->kind) {
    case IRPlanKind::irpkScan:
      if (!p->scanTable.empty()) ownTables.push_back(p->scanTable);
      if (!p->scanAlias.empty()) ownTables.push_back(p->scanAlias);
      if (!scanQualifier(*p).empty()) ownQualifiers.push_back(scanQualifier(*p));
      break;
    case IRPlanKind::irpkFilter:
      expr(p->filterCond.get());
      plan(p->filterSource.get());
      break;
    case IRPlanKind::irpkProject:
      exprs(p->projectExprs);
      plan(p->projectSource.get());
      break;
    case IRPlanKind::irpkGroupBy:
      exprs(p->groupKeys);
      exprs(p->groupAggs);
      expr(p->groupHaving.get());
      for (const auto& set : p->groupingSets) exprs(set);
      plan(p->groupSource.get());
      break;
    case IRPlanKind::irpkJoin:
      if (!p->joinAlias.empty()) {
        ownTables.push_back(p->joinAlias);
        ownQualifiers.push_back(p->joinAlias);
      }
      expr(p->joinCond.get());
      plan(p->joinLeft.get());
      // A LATERAL subquery reads the left rows as its outer rows.
      if (p->joinLateral) {
        nested(p->joinRight.get());
      } else {
        plan(p->joinRight.get());
      }
      break;
    case IRPlanKind::irpkSort:
      exprs(p->sortExprs);
      plan(p->sortSource.get());
      break;
    case IRPlanKind::irpkLimit: plan(p->limitSource.get()); break;
    case IRPlanKind::irpkUnion:
      plan(p->unionLeft.get());
      plan(p->unionRight.get());
      break;
    case IRPlanKind::irpkPivot:
      expr(p->pivotAgg.get());
      plan(p->pivotSource.get());
      break;
    case IRPlanKind::irpkUnpivot: plan(p->unpivotSource.get()); break;
    default:
      // A plan kind whose reads are not known here is taken as correlated.
      volatileCall = true;
      break;
  }
}

bool isOwn(const PlanReads& r, const std::string& table) {
  return std::find(r.ownTables.begin(), r.ownTables.end(), table) != r.ownTables.end();
}

// Whether one of the plan's own tables (by the catalog, or by a WITH
// result's first row) has a column of this name.
bool ownTableHasColumn(const PlanReads& r, const ExecutionContext& ctx, const std::string& name) {
  for (const auto& t : r.ownTables) {
    auto cte = ctx.cteResults.find(t);
    if (cte != ctx.cteResults.end()) {
      if (!cte->second.empty() && cte->second.front().count(name)) return true;
      continue;
    }
    auto def = ctx.tables.find(t);
    if (def != ctx.tables.end() && def->second.findColumn(name)) return true;
  }
  return false;
}

// Whether a column reference in the plan's own clauses reads the enclosing
// row: lowering placed its table in a query around the plan, or (where
// lowering could not place it) a qualifier that is none of its tables or
// aliases, or a bare name that none of its known tables has.
bool fieldReadsOuter(const PlanReads& r, const ExecutionContext& ctx, const IRExpr& field) {
  if (field.fieldOuter > 0) return true;
  const auto& path = field.fieldPath;
  return path.size() >= 2 ? !isOwn(r, path.front()) : !path.empty() && !ownTableHasColumn(r, ctx, path.front());
}

// The qualifiers of the plan's column references that are none of its own
// tables: the tables of the enclosing query that it reads.
std::vector<std::string> outerQualifiers(const PlanReads& r) {
  std::vector<std::string> out;
  for (const auto& f : r.fields) {
    if (f.path.size() < 2) continue;
    const bool outer = f.outer > 0 ? f.ofOuterRow() : !isOwn(r, f.path.front());
    if (outer && std::find(out.begin(), out.end(), f.path.front()) == out.end())
      out.push_back(f.path.front());
  }
  return out;
}

// The outer row `plan` runs with over the current row: it offers
// the row's columns under their own names and under each qualifier the plan
// reads from that row, and keeps the qualified columns of the rows further
// out that the enclosing outer row held, the nearer row winning a name both
// hold. Names that the plan's own rows answer to are never taken from
// outside. The plan goes with it when the plan reads the row by qualifiers.
struct PlanOuterRow {
  TextRow row;
  bool readsQualifiers = false;  // else the scans must not guess them from the plan
};

PlanOuterRow planOuterRow(const ExecutionContext& ctx, const IRPlanPtr& plan, const EvalRow& row) {
  PlanReads reads;
  reads.plan(plan.get());
  auto ownQualified = [&](const std::string& name) {
    size_t dot = name.find('.');
    return dot != std::string::npos &&
           std::find(reads.ownQualifiers.begin(), reads.ownQualifiers.end(),
                     name.substr(0, dot)) != reads.ownQualifiers.end();
  };
  TextRow outer = row.toTextRow();
  for (auto it = outer.begin(); it != outer.end();) {
    if (ownQualified(it->first)) {
      it = outer.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<std::string> qualifiers = outerQualifiers(reads);
  std::vector<std::pair<std::string, std::string>> qualified;
  for (const auto& [name, text] : outer) {
    if (name.empty() || name[0] == '$' || name.find('.') != std::string::npos) continue;
    for (const auto& q : qualifiers) qualified.emplace_back(q + "." + name, text);
  }
  for (auto& [name, text] : qualified) outer.emplace(std::move(name), std::move(text));
  for (const auto& [name, text] : ctx.outerRow) {
    if (name.empty() || name[0] == '$' || name.find('.') == std::string::npos ||
        ownQualified(name))
      continue;
    outer.emplace(name, text);
  }
  return {std::move(outer), !qualifiers.empty()};
}

enum class Correlation : uint8_t { unknown, outer, independent };

// The plan's rows over the current row: a correlated plan runs with the row
// as outer row, over only the rows whose keys equal the row's when it is
// keyed; an independent one runs with the context as it is. Either way its
// table is read through the index roads its own WHERE clause allows.
std::vector<ValueRow> runSubquery(const IRPlanPtr& plan, bool correlated, const ExecutionContextPtr& ctx,
                                  const EvalRow& row, size_t need, KeyedSubquery* keyed) {
  if (!correlated) {
    SubqueryCandidates candidates(ctx, plan);
    return executePlan(ctx, plan, need);
  }
  auto withOuterRow = [&] {
    PlanOuterRow outer = planOuterRow(*ctx, plan, row);
    OuterRowSwap scope(*ctx, std::move(outer.row), outer.readsQualifiers ? plan : nullptr);
    SubqueryCandidates candidates(ctx, plan);
    return executePlan(ctx, plan, need);
  };
  if (keyed) {
    if (auto rows = keyedRows(*keyed, ctx, row, withOuterRow)) return std::move(*rows);
  }
  return withOuterRow();
}

// The output column a subquery's value is read from: the first name of its
// projection when the plan ends in one (under sorts and limits).
std::string firstOutputName(const IRPlan* p) {
  while (p) {
    if (p->kind == IRPlanKind::irpkProject) return p->projectAliases.empty() ? std::string() : p->projectAliases[0];
    if (p->kind == IRPlanKind::irpkLimit) {
      p = p->limitSource.get();
    } else if (p->kind == IRPlanKind::irpkSort) {
      p = p->sortSource.get();
    } else {
      return std::string();
    }
  }
  return std::string();
}

// The text of a subquery row's value; false for a row without a column.
bool rowValueText(const ValueRow& r, const std::string& first, std::string& out) {
  if (!first.empty()) {
    auto it = r.find(first);
    if (it != r.end()) {
      out = valueToString(it->second);
      return true;
    }
  }
  for (const auto& [name, v] : r) {
    if (!name.empty() && name[0] == '$') continue;
    out = valueToString(v);
    return true;
  }
  return false;
}

// A set of subquery values that answers "=" as the comparison operators do:
// the same text, or two number texts of the same value (integers exactly).
struct ValueSet {
  std::unordered_set<std::string> keys;
  std::vector<std::string> texts;  // the first text of each key, in order
  bool hasNull = false;

  void add(const std::string& text) {
    if (text == kNullText) {
      hasNull = true;
      return;
    }
    if (keys.insert(numberAwareKey(text)).second) texts.push_back(text);
  }
  bool empty() const { return keys.empty() && !hasNull; }
  bool contains(const std::string& text) const { return keys.count(numberAwareKey(text)) > 0; }
};

struct SubqueryState {
  Correlation correlation = Correlation::unknown;
  KeyedSubqueryPtr keyed;  // a correlated plan's keyed form, when it has one
  bool ready = false;  // the independent result below is filled
  std::string scalar;
  bool exists = false;
  ValueSet values;
};

// The node's state for this run, its correlation decided on first use.
SubqueryState& stateFor(const IRExpr& e, const IRPlan& plan, const ExecutionContextPtr& ctx) {
  if (SubqueryState* s = currentRunState<SubqueryState>(e, ctx)) return *s;
  SubqueryState fresh;
  const bool outer = planReadsOuterRow(plan, *ctx);
  fresh.correlation = outer ? Correlation::outer : Correlation::independent;
  auto forced = ctx->settings.find(kCorrelatedSubquerySetting);
  if (outer && (forced == ctx->settings.end() || forced->second != "rescan")) {
    PlanReads reads;
    reads.plan(&plan);
    if (!reads.volatileCall) {
      const ExecutionContext& c = *ctx;
      fresh.keyed = keyedSubqueryFor(
          plan, [&reads, &c](const IRExpr& field) { return fieldReadsOuter(reads, c, field); },
          e.kind == IRExprKind::irekExists, forced == ctx->settings.end() || forced->second != "hash");
    }
  }
  return keepRunState(e, ctx, std::move(fresh));
}

std::string scalarOf(const IRPlanPtr& plan, bool correlated, const ExecutionContextPtr& ctx, const EvalRow& row,
                     KeyedSubquery* keyed = nullptr) {
  std::vector<ValueRow> rows = runSubquery(plan, correlated, ctx, row, 1, keyed);
  std::string text;
  if (rows.empty() || !rowValueText(rows.front(), firstOutputName(plan.get()), text)) return std::string(kNullText);
  return text;
}

ValueSet valuesOf(const IRPlanPtr& plan, bool correlated, const ExecutionContextPtr& ctx, const EvalRow& row,
                  KeyedSubquery* keyed = nullptr) {
  ValueSet set;
  const std::string first = firstOutputName(plan.get());
  std::string text;
  for (const auto& r : runSubquery(plan, correlated, ctx, row, kAllRows, keyed)) {
    if (rowValueText(r, first, text)) set.add(text);
  }
  return set;
}

std::string inAnswer(bool negated, bool matched, bool unknown) {
  if (matched) return negated ? "false" : "true";
  if (unknown) return std::string(kNullText);
  return negated ? "true" : "false";
}

}  // namespace

bool planReadsOuterRow(const IRPlan& plan, const ExecutionContext& ctx) {
  PlanReads reads;
  reads.plan(&plan);
  if (reads.volatileCall) return true;
  for (const auto& f : reads.fields) {
    if (f.outer > 0) {
      if (f.outsidePlan()) return true;
      continue;
    }
    const auto& path = f.path;
    if (path.size() >= 2 ? !isOwn(reads, path.front()) : !path.empty() && !ownTableHasColumn(reads, ctx, path.front()))
      return true;
  }
  return false;
}

std::string evalScalarSubquery(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  if (!ctx || !e.subqueryPlan) return std::string(kNullText);
  SubqueryState& s = stateFor(e, *e.subqueryPlan, ctx);
  if (s.correlation == Correlation::outer) {
    KeyedSubqueryPtr keyed = s.keyed;  // the node's state may be replaced while the plan runs
    return scalarOf(e.subqueryPlan, true, ctx, row, keyed.get());
  }
  if (!s.ready) {
    std::string v = scalarOf(e.subqueryPlan, false, ctx, row);
    SubqueryState& again = stateFor(e, *e.subqueryPlan, ctx);
    again.scalar = std::move(v);
    again.ready = true;
    return again.scalar;
  }
  return s.scalar;
}

std::string evalExistsSubquery(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  if (!ctx || !e.existsSubquery) return "false";
  SubqueryState& s = stateFor(e, *e.existsSubquery, ctx);
  if (s.correlation == Correlation::outer) {
    KeyedSubqueryPtr keyed = s.keyed;  // the node's state may be replaced while the plan runs
    if (keyed) {
      if (auto any = keyedExists(*keyed, ctx, row)) return *any ? "true" : "false";
    }
    return runSubquery(e.existsSubquery, true, ctx, row, 1, keyed.get()).empty() ? "false" : "true";
  }
  if (!s.ready) {
    bool any = !runSubquery(e.existsSubquery, false, ctx, row, 1, nullptr).empty();
    SubqueryState& again = stateFor(e, *e.existsSubquery, ctx);
    again.exists = any;
    again.ready = true;
  }
  return stateFor(e, *e.existsSubquery, ctx).exists ? "true" : "false";
}

std::optional<std::vector<std::string>> independentInValues(const IRExpr& e, const ExecutionContextPtr& ctx) {
  if (!ctx || e.kind != IRExprKind::irekBinary || (e.binOp != IRBinOp::irIn && e.binOp != IRBinOp::irNotIn) ||
      !e.binRight || e.binRight->kind != IRExprKind::irekSubquery || !e.binRight->subqueryPlan)
    return std::nullopt;
  const IRPlanPtr& plan = e.binRight->subqueryPlan;
  if (stateFor(e, *plan, ctx).correlation == Correlation::outer) return std::nullopt;
  if (!stateFor(e, *plan, ctx).ready) {
    const ValueRow none;
    ValueSet set = valuesOf(plan, false, ctx, EvalRow(none));
    SubqueryState& again = stateFor(e, *plan, ctx);
    again.values = std::move(set);
    again.ready = true;
  }
  return stateFor(e, *plan, ctx).values.texts;
}

std::string evalInOperator(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  const bool negated = e.binOp == IRBinOp::irNotIn;
  std::string left = evalTextExpr(e.binLeft.get(), ctx, row);
  const IRExpr* right = e.binRight.get();
  if (!right || right->kind != IRExprKind::irekSubquery) {
    std::string r = evalTextExpr(right, ctx, row);
    if (left == kNullText || r == kNullText) return std::string(kNullText);
    bool eq = left == r || compareNumberTexts(left, r) == NumOrder::noEqual;
    return inAnswer(negated, eq, false);
  }
  if (!ctx) throw ValueError("IN with a subquery needs an execution context");
  if (!right->subqueryPlan) return inAnswer(negated, false, left == kNullText);
  const IRPlanPtr& plan = right->subqueryPlan;
  SubqueryState& s = stateFor(e, *plan, ctx);
  if (s.correlation == Correlation::outer) {
    KeyedSubqueryPtr keyed = s.keyed;  // the node's state may be replaced while the plan runs
    ValueSet set = valuesOf(plan, true, ctx, row, keyed.get());
    if (left == kNullText) return inAnswer(negated, false, !set.empty());
    return inAnswer(negated, set.contains(left), set.hasNull);
  }
  if (!s.ready) {
    ValueSet set = valuesOf(plan, false, ctx, row);
    SubqueryState& again = stateFor(e, *plan, ctx);
    again.values = std::move(set);
    again.ready = true;
  }
  const ValueSet& set = stateFor(e, *plan, ctx).values;
  if (left == kNullText) return inAnswer(negated, false, !set.empty());
  return inAnswer(negated, set.contains(left), set.hasNull);
}

}  // namespace velmora
