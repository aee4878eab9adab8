/*
 * Names the plan enums as text, creates literals and nodes, and tears down plan trees without deep
 * recursion. Expressions and plans own each other through shared pointers, since an expression may
 * hold a subquery plan and a plan holds expressions. Both destructors therefore work the same way:
 * takeChildren moves the node's children into two lists, one per node type, and releaseAll drains
 * the lists in a loop. The loop calls takeChildren again on each node it is about to free. This
 * holds only for child fields that takeChildren names.
 */
#include "velmoradb/plan/ir.h"

namespace velmora {

// The switch has no default, so compilers can warn when an enumerator lacks a case. A value
// outside the enumerators falls through to the empty text; the other toString overloads do the
// same.
std::string_view toString(IRPlanKind kind) {
  switch (kind) {
    case IRPlanKind::irpkScan: return "irpkScan";
    case IRPlanKind::irpkFilter: return "irpkFilter";
    case IRPlanKind::irpkProject: return "irpkProject";
    case IRPlanKind::irpkGroupBy: return "irpkGroupBy";
    case IRPlanKind::irpkJoin: return "irpkJoin";
    case IRPlanKind::irpkSort: return "irpkSort";
    case IRPlanKind::irpkLimit: return "irpkLimit";
    case IRPlanKind::irpkInsert: return "irpkInsert";
    case IRPlanKind::irpkUpdate: return "irpkUpdate";
    case IRPlanKind::irpkDelete: return "irpkDelete";
    case IRPlanKind::irpkMerge: return "irpkMerge";
    case IRPlanKind::irpkCreateType: return "irpkCreateType";
    case IRPlanKind::irpkUnion: return "irpkUnion";
    case IRPlanKind::irpkCTE: return "irpkCTE";
    case IRPlanKind::irpkValues: return "irpkValues";
    case IRPlanKind::irpkExplain: return "irpkExplain";
    case IRPlanKind::irpkWindow: return "irpkWindow";
    case IRPlanKind::irpkPivot: return "irpkPivot";
    case IRPlanKind::irpkUnpivot: return "irpkUnpivot";
    case IRPlanKind::irpkGraphTraversal: return "irpkGraphTraversal";
  }
  return "";
}

std::string_view toString(IRExprKind kind) {
  switch (kind) {
    case IRExprKind::irekLiteral: return "irekLiteral";
    case IRExprKind::irekField: return "irekField";
    case IRExprKind::irekUnary: return "irekUnary";
    case IRExprKind::irekBinary: return "irekBinary";
    case IRExprKind::irekAggregate: return "irekAggregate";
    case IRExprKind::irekFuncCall: return "irekFuncCall";
    case IRExprKind::irekCast: return "irekCast";
    case IRExprKind::irekConditional: return "irekConditional";
    case IRExprKind::irekExists: return "irekExists";
    case IRExprKind::irekSubquery: return "irekSubquery";
    case IRExprKind::irekStar: return "irekStar";
    case IRExprKind::irekJsonPath: return "irekJsonPath";
    case IRExprKind::irekWindowFunc: return "irekWindowFunc";
  }
  return "";
}

std::string_view toString(AggregateOp op) {
  switch (op) {
    case AggregateOp::irCount: return "irCount";
    case AggregateOp::irSum: return "irSum";
    case AggregateOp::irAvg: return "irAvg";
    case AggregateOp::irMin: return "irMin";
    case AggregateOp::irMax: return "irMax";
    case AggregateOp::irArrayAgg: return "irArrayAgg";
    case AggregateOp::irStringAgg: return "irStringAgg";
  }
  return "";
}

// Gives the SQL spelling of the operator instead of the enumerator's name. The texts are not
// unique: irSub and irNeg both give "-", so an operator cannot be told from its text alone.
std::string_view toString(IRBinOp op) {
  switch (op) {
    case IRBinOp::irAdd: return "+";
    case IRBinOp::irSub: return "-";
    case IRBinOp::irMul: return "*";
    case IRBinOp::irDiv: return "/";
    case IRBinOp::irMod: return "%";
    case IRBinOp::irPow: return "**";
    case IRBinOp::irEq: return "=";
    case IRBinOp::irNe: return "!=";
    case IRBinOp::irLt: return "<";
    case IRBinOp::irLe: return "<=";
    case IRBinOp::irGt: return ">";
    case IRBinOp::irGe: return ">=";
    case IRBinOp::irAnd: return "AND";
    case IRBinOp::irOr: return "OR";
    case IRBinOp::irNot: return "NOT";
    case IRBinOp::irNeg: return "-";
    case IRBinOp::irIn: return "IN";
    case IRBinOp::irNotIn: return "NOT IN";
    case IRBinOp::irLike: return "LIKE";
    case IRBinOp::irILike: return "ILIKE";
    case IRBinOp::irIsNull: return "IS NULL";
    case IRBinOp::irIsNotNull: return "IS NOT NULL";
    case IRBinOp::irFtsMatch: return "@@";
    case IRBinOp::irVecDistance: return "<->";
    case IRBinOp::irJsonContains: return "@>";
    case IRBinOp::irJsonContainedBy: return "<@";
    case IRBinOp::irJsonHasAnyKey: return "?|";
    case IRBinOp::irJsonHasAllKeys: return "?&";
  }
  return "";
}

std::string_view toString(JoinStrategy s) {
  switch (s) {
    case JoinStrategy::jsNestedLoop: return "jsNestedLoop";
    case JoinStrategy::jsHashJoin: return "jsHashJoin";
    case JoinStrategy::jsIndexJoin: return "jsIndexJoin";
  }
  return "";
}

std::ostream& operator<<(std::ostream& os, IRPlanKind kind) { return os << toString(kind); }
std::ostream& operator<<(std::ostream& os, IRExprKind kind) { return os << toString(kind); }
std::ostream& operator<<(std::ostream& os, AggregateOp op) { return os << toString(op); }
std::ostream& operator<<(std::ostream& os, IRBinOp op) { return os << toString(op); }
std::ostream& operator<<(std::ostream& os, JoinStrategy s) { return os << toString(s); }

// The factories set the kind and the one value field that belongs to it, leaving the others as
// constructed. Readers must look at the kind before they pick a field.
IRLiteral IRLiteral::ofBool(bool v) {
  IRLiteral l;
  l.kind = ValueKind::vkBool;
  l.boolVal = v;
  return l;
}

IRLiteral IRLiteral::ofInt64(int64_t v) {
  IRLiteral l;
  l.kind = ValueKind::vkInt64;
  l.int64Val = v;
  return l;
}

IRLiteral IRLiteral::ofFloat64(double v) {
  IRLiteral l;
  l.kind = ValueKind::vkFloat64;
  l.float64Val = v;
  return l;
}

// Taken by value and moved on, so a caller passing a temporary pays for no copy.
IRLiteral IRLiteral::ofString(std::string v) {
  IRLiteral l;
  l.kind = ValueKind::vkString;
  l.strVal = std::move(v);
  return l;
}

namespace {

// Moving from the shared pointer leaves the node's field null, so its destructor finds nothing
// there. Null children are skipped, which lets releaseAll dereference every entry without a test.
void takeExpr(IRExprPtr& p, std::vector<IRExprPtr>& out) {
  if (p) out.push_back(std::move(p));
}
void takeExprs(IRExprs& list, std::vector<IRExprPtr>& out) {
  for (auto& e : list) takeExpr(e, out);
  // The moved-from slots are all null by now; clearing drops them so the node no longer looks as
  // if it had children.
  list.clear();
}
void takeRows(IRExprRows& rows, std::vector<IRExprPtr>& out) {
  for (auto& r : rows) takeExprs(r, out);
  rows.clear();
}
void takeSets(IRAssignments& sets, std::vector<IRExprPtr>& out) {
  // Only the expression half of an assignment is handed over; the first half is freed with the
  // list.
  for (auto& s : sets) takeExpr(s.second, out);
  sets.clear();
}
void takePlan(IRPlanPtr& p, std::vector<IRPlanPtr>& out) {
  if (p) out.push_back(std::move(p));
}

// Releases the collected children one at a time: a node that is about to be
// freed first hands its own children over, so its destructor finds nothing to
// free recursively and a chain of any length unwinds in constant stack depth.
void releaseAll(std::vector<IRExprPtr>& exprs, std::vector<IRPlanPtr>& plans) {
  // Freeing one kind of node can add entries to either list, so the loop ends only when both are
  // empty.
  while (!exprs.empty() || !plans.empty()) {
    if (!exprs.empty()) {
      // The entry is moved out and popped before its children are taken, because takeChildren
      // appends to this same vector and may reallocate it.
      IRExprPtr e = std::move(exprs.back());
      exprs.pop_back();
      // A count of one means this is the last owner and the node dies at the end of the block. A
      // node still shared elsewhere must keep its children, or a tree in use would be emptied;
      // only this reference to it is dropped.
      if (e.use_count() == 1) e->takeChildren(exprs, plans);
    } else {
      IRPlanPtr p = std::move(plans.back());
      plans.pop_back();
      if (p.use_count() == 1) p->takeChildren(exprs, plans);
    }
  }
}

}  // namespace

// Goes through the child fields of all kinds without looking at the node's own kind, since unused
// ones are null or empty. A new child field belongs here too: left out, it would still be freed,
// but recursively, and a long chain through it could exhaust the stack.
void IRExpr::takeChildren(std::vector<IRExprPtr>& exprs, std::vector<IRPlanPtr>& plans) {
  takeExpr(unExpr, exprs);
  takeExpr(binLeft, exprs);
  takeExpr(binRight, exprs);
  takeExprs(aggArgs, exprs);
  takeExpr(aggFilter, exprs);
  takeExprs(irFuncArgs, exprs);
  takeExpr(irCastExpr, exprs);
  takeExpr(cond, exprs);
  takeExpr(thenExpr, exprs);
  takeExpr(elseExpr, exprs);
  takePlan(existsSubquery, plans);
  takePlan(subqueryPlan, plans);
  takeExpr(jpExpr, exprs);
  takeExprs(wfArgs, exprs);
  takeExprs(wfPartition, exprs);
  takeExprs(wfOrderBy, exprs);
}

// The plan counterpart, under the same rule for new fields. Source plans and the expressions in
// keys, rows and assignments go to separate lists, so releaseAll can walk a tree that alternates
// between the two types.
void IRPlan::takeChildren(std::vector<IRExprPtr>& exprs, std::vector<IRPlanPtr>& plans) {
  takePlan(filterSource, plans);
  takeExpr(filterCond, exprs);
  takePlan(projectSource, plans);
  takeExprs(projectExprs, exprs);
  takePlan(groupSource, plans);
  takeExprs(groupKeys, exprs);
  takeExprs(groupAggs, exprs);
  takeExpr(groupHaving, exprs);
  takeRows(groupingSets, exprs);
  takePlan(joinLeft, plans);
  takePlan(joinRight, plans);
  takeExpr(joinCond, exprs);
  takePlan(sortSource, plans);
  takeExprs(sortExprs, exprs);
  takePlan(limitSource, plans);
  takePlan(pivotSource, plans);
  takeExpr(pivotAgg, exprs);
  takePlan(unpivotSource, plans);
  takeRows(insertRows, exprs);
  takeSets(updateSets, exprs);
  takePlan(updateSource, plans);
  takePlan(deleteSource, plans);
  takePlan(mergeSource, plans);
  takeExpr(mergeOn, exprs);
  takeSets(mergeSets, exprs);
  takeRows(mergeInsertRows, exprs);
  takePlan(unionLeft, plans);
  takePlan(unionRight, plans);
  takePlan(cteQuery, plans);
  takePlan(cteBody, plans);
  takeRows(valuesRows, exprs);
  takePlan(explainPlan, plans);
  takePlan(windowSource, plans);
  takeExprs(windowFuncs, exprs);
  takeExprs(windowPartition, exprs);
  takeExprs(windowOrderBy, exprs);
}

// For a chain a, b, c, destroying a takes b; releaseAll takes c from b and frees b, whose own
// destructor finds no children, then does the same with c. Destructor calls thus nest two deep
// whatever the length of the chain.
IRExpr::~IRExpr() {
  std::vector<IRExprPtr> exprs;
  std::vector<IRPlanPtr> plans;
  takeChildren(exprs, plans);
  releaseAll(exprs, plans);
}

IRPlan::~IRPlan() {
  std::vector<IRExprPtr> exprs;
  std::vector<IRPlanPtr> plans;
  takeChildren(exprs, plans);
  releaseAll(exprs, plans);
}

// Sets only the kind and result type; the caller fills in the fields that belong to the kind.
IRExprPtr newIRExpr(IRExprKind kind, FieldKind resultType) {
  auto e = std::make_shared<IRExpr>(kind);
  e->resultType = resultType;
  return e;
}

IRPlanPtr newIRPlan(IRPlanKind kind) { return std::make_shared<IRPlan>(kind); }

// An alias hides the table name: a scan of users with alias u gives "u", without one "users". The
// result refers to a string inside the scan node, so it must not outlive that node.
const std::string& scanQualifier(const IRPlan& scan) {
  return scan.scanAlias.empty() ? scan.scanTable : scan.scanAlias;
}

}  // namespace velmora
