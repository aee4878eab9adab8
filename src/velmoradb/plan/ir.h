// The intermediate representation of queries: logical plan nodes (IRPlan),
// expression nodes (IRExpr), literals (IRLiteral) and their enumerations.
// Lowering builds these trees; the plan interpreter and the evaluators read them.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmoradb/core/types.h"
#include "velmoradb/protocol/wire.h"
#include "velmoradb/query/ast.h"

namespace velmora {

// Plan node kinds. Only SELECT lowering builds plans, and it builds only
// irpkScan .. irpkLimit and irpkPivot .. irpkGraphTraversal; the others are
// declared for later statement forms.
enum class IRPlanKind : uint8_t {
  irpkScan,
  irpkFilter,
  irpkProject,
  irpkGroupBy,
  irpkJoin,
  irpkSort,
  irpkLimit,
  irpkInsert,
  irpkUpdate,
  irpkDelete,
  irpkMerge,
  irpkCreateType,
  irpkUnion,
  irpkCTE,
  irpkValues,
  irpkExplain,
  irpkWindow,
  irpkPivot,
  irpkUnpivot,
  irpkGraphTraversal,
};

// Expression node kinds; irekCast is never built.
enum class IRExprKind : uint8_t {
  irekLiteral,
  irekField,
  irekUnary,
  irekBinary,
  irekAggregate,
  irekFuncCall,
  irekCast,
  irekConditional,
  irekExists,
  irekSubquery,
  irekStar,
  irekJsonPath,
  irekWindowFunc,
};

// Aggregate functions. The member name is part of the pseudo-column names
// ("$agg_" name "_" position) under which grouped rows carry aggregate results.
enum class AggregateOp : uint8_t {
  irCount,
  irSum,
  irAvg,
  irMin,
  irMax,
  irArrayAgg,
  irStringAgg,
};

// Operator codes of two-operand (binOp) and one-operand (unOp) expressions.
// The evaluators compare the codes as numbers; 20 is unassigned.
enum class IRBinOp : uint8_t {
  irAdd = 0,
  irSub = 1,
  irMul = 2,
  irDiv = 3,
  irMod = 4,
  irPow = 5,
  irEq = 6,
  irNe = 7,
  irLt = 8,
  irLe = 9,
  irGt = 10,
  irGe = 11,
  irAnd = 12,
  irOr = 13,
  irNot = 14,  // one operand
  irNeg = 15,  // one operand: arithmetic negation
  irIn = 16,   // with a subquery on the right
  irNotIn = 17,
  irLike = 18,
  irILike = 19,
  irIsNull = 21,     // one operand
  irIsNotNull = 22,  // one operand
  irFtsMatch = 23,
  irVecDistance = 24,
  irJsonContains = 25,
  irJsonContainedBy = 26,
  irJsonHasAnyKey = 27,
  irJsonHasAllKeys = 28,
};

// How a join is run; chosen by the plan interpreter just before it runs the join.
enum class JoinStrategy : uint8_t { jsNestedLoop, jsHashJoin, jsIndexJoin };

// JoinKind (jkInner .. jkCross) and GroupingSetsKind (gskNone .. gskCube) are
// the syntax tree's enumerations, used unchanged in plans.

std::string_view toString(IRPlanKind kind);    // "irpkScan" .. "irpkGraphTraversal"
std::string_view toString(IRExprKind kind);    // "irekLiteral" .. "irekWindowFunc"
std::string_view toString(AggregateOp op);     // "irCount" .. "irStringAgg"
std::string_view toString(IRBinOp op);         // the operator text: "+", "IS NULL", ...
std::string_view toString(JoinStrategy s);     // "jsNestedLoop" .. "jsIndexJoin"
std::ostream& operator<<(std::ostream& os, IRPlanKind kind);
std::ostream& operator<<(std::ostream& os, IRExprKind kind);
std::ostream& operator<<(std::ostream& os, AggregateOp op);
std::ostream& operator<<(std::ostream& os, IRBinOp op);
std::ostream& operator<<(std::ostream& os, JoinStrategy s);

struct IRPlan;
struct IRExpr;
struct IRTypeDesc;
using IRPlanPtr = std::shared_ptr<IRPlan>;
using IRExprPtr = std::shared_ptr<IRExpr>;
using IRTypeDescPtr = std::shared_ptr<IRTypeDesc>;
using IRExprs = std::vector<IRExprPtr>;
using IRExprRows = std::vector<IRExprs>;
using IRAssignments = std::vector<std::pair<std::string, IRExprPtr>>;

// A constant. Only vkNull, vkBool, vkInt64, vkFloat64 and vkString are built;
// the payload field of the kind holds the value, the others stay at 0/empty.
struct IRLiteral {
  ValueKind kind = ValueKind::vkNull;
  bool boolVal = false;
  int64_t int64Val = 0;
  double float64Val = 0.0;
  std::string strVal;

  static IRLiteral null() { return IRLiteral{}; }
  static IRLiteral ofBool(bool v);
  static IRLiteral ofInt64(int64_t v);
  static IRLiteral ofFloat64(double v);
  static IRLiteral ofString(std::string v);
};

// A type description for casts and type definitions (never built yet).
struct IRTypeDesc {
  std::string name;
};

// One expression node. `kind` selects which of the fields below are in use;
// every other field stays at its starting value (empty, absent, false, 0).
// `resultType` is the value type lowering assigns (fkNull: no type of its own).
// Trees are built and read by one statement on one thread; they carry no lock.
// Destroying a tree releases long chains (IN lists) without deep recursion.
struct IRExpr {
  FieldKind resultType = FieldKind::fkNull;
  IRExprKind kind;

  // irekLiteral
  IRLiteral literal;
  // irekField: the column name, or the parts of a qualified name in order
  std::vector<std::string> fieldPath;
  // irekField: how many queries out the table of a qualified name is, when
  // lowering found it in an enclosing query (1: the query whose row is the
  // outer row of this one); 0 for the field's own query or when unknown.
  // Such a column is read from the outer row, never from the row at hand.
  int32_t fieldOuter = 0;
  // irekUnary: unOp is irNot, irNeg, irIsNull or irIsNotNull
  IRBinOp unOp = IRBinOp::irNot;
  IRExprPtr unExpr;
  // irekBinary
  IRBinOp binOp = IRBinOp::irAdd;
  IRExprPtr binLeft;
  IRExprPtr binRight;
  // irekAggregate; aggDistinct is set by COUNT(DISTINCT x) and the like: the
  // aggregate counts or combines distinct argument values only.
  AggregateOp aggOp = AggregateOp::irCount;
  IRExprs aggArgs;
  IRExprPtr aggFilter;  // the FILTER condition, absent when none
  bool aggDistinct = false;
  // The aggregate column of the group row that holds this call's result
  // (set by lowering, see assignAggregateSlots); -1 when not assigned.
  int64_t aggSlot = -1;
  // irekFuncCall: the name as written
  std::string irFunc;
  IRExprs irFuncArgs;
  // irekCast (never built)
  IRTypeDescPtr irCastType;
  IRExprPtr irCastExpr;
  // irekConditional: one CASE branch (cond, then, else)
  IRExprPtr cond;
  IRExprPtr thenExpr;
  IRExprPtr elseExpr;
  // irekExists
  IRPlanPtr existsSubquery;
  // irekSubquery
  IRPlanPtr subqueryPlan;
  // irekJsonPath: jpAsText is true for ->> (text), false for -> (JSON)
  IRExprPtr jpExpr;
  std::string jpKey;
  bool jpAsText = false;
  // irekWindowFunc; wfOrderDirs marks DESC items with true
  std::string wfName;
  IRExprs wfArgs;
  IRExprs wfPartition;
  IRExprs wfOrderBy;
  std::vector<bool> wfOrderDirs;
  std::string wfFrameMode;
  std::string wfFrameStart;
  std::string wfFrameEnd;
  // The pseudo column "$win_<n>" of the projection's input rows that holds
  // this call's value (set by lowering, see assignWindowSlots); -1 when none.
  int64_t wfSlot = -1;

  // State the evaluator prepares once and reuses across rows (a compiled
  // pattern, a subquery's value set, a full-text hit set); owned and
  // interpreted by expression evaluation, never by lowering.
  mutable std::shared_ptr<void> evalState;

  explicit IRExpr(IRExprKind k) : kind(k) {}
  ~IRExpr();
  IRExpr(const IRExpr&) = delete;
  IRExpr& operator=(const IRExpr&) = delete;

  // Moves every child expression and plan of this node out (used for teardown).
  void takeChildren(std::vector<IRExprPtr>& exprs, std::vector<IRPlanPtr>& plans);
};

// One logical plan node. `kind` selects the fields in use; the rest stay at
// their starting values. After lowering only joinStrategy and joinHashCol
// change (the interpreter's join strategy choice).
struct IRPlan {
  IRPlanKind kind;

  // irpkScan: an empty table name is the one-row scan of a SELECT without FROM
  std::string scanTable;
  std::string scanAlias;
  // On the root of a FROM subquery's plan: the alias its rows answer to in
  // the query around it (empty without one).
  std::string derivedAlias;
  // On the root of a SELECT's plan: the statement it was lowered from, so
  // that a plan run as a subquery chooses its table's index road from the
  // statement's clauses as a statement of its own does.
  NodePtr sourceSelect;
  // irpkFilter
  IRPlanPtr filterSource;
  IRExprPtr filterCond;
  // irpkProject: projectAliases holds the output name of each expression.
  // projectDistinct (SELECT DISTINCT) asks the interpreter to drop repeated
  // projected rows, keeping the first of each, before any limit applies.
  IRPlanPtr projectSource;
  IRExprs projectExprs;
  std::vector<std::string> projectAliases;
  bool projectDistinct = false;
  // irpkGroupBy
  IRPlanPtr groupSource;
  IRExprs groupKeys;
  IRExprs groupAggs;
  IRExprPtr groupHaving;
  GroupingSetsKind groupingSetsKind = GroupingSetsKind::gskNone;
  IRExprRows groupingSets;  // only for GROUPING SETS
  // irpkJoin
  JoinKind joinKind = JoinKind::jkInner;
  IRPlanPtr joinLeft;
  IRPlanPtr joinRight;
  IRExprPtr joinCond;  // absent without ON
  std::string joinAlias;
  bool joinLateral = false;
  JoinStrategy joinStrategy = JoinStrategy::jsNestedLoop;
  std::string joinHashCol;
  // irpkSort; sortDirs marks ascending items with true
  IRPlanPtr sortSource;
  IRExprs sortExprs;
  std::vector<bool> sortDirs;
  // irpkLimit. limitHasCount is true when the statement gives a LIMIT of a
  // non-negative integer; only then does limitCount bound the rows (LIMIT 0
  // gives none). Without it every row from the offset on is returned.
  IRPlanPtr limitSource;
  int64_t limitCount = 0;
  int64_t limitOffset = 0;
  bool limitHasCount = false;
  // irpkPivot
  IRPlanPtr pivotSource;
  IRExprPtr pivotAgg;
  std::string pivotForCol;
  std::vector<std::string> pivotInValues;
  // irpkUnpivot
  IRPlanPtr unpivotSource;
  std::string unpivotValueCol;
  std::string unpivotForCol;
  std::vector<std::string> unpivotInCols;
  // irpkGraphTraversal; graphAlgo is lower case
  std::string graphName;
  std::string graphAlgo;
  std::string graphStartNode;
  std::string graphEndNode;
  std::string graphEdgeLabel;
  int64_t graphMaxDepth = 0;
  std::vector<std::string> graphReturnCols;

  // Kinds that no operation builds yet.
  // irpkInsert
  std::string insertTable;
  std::vector<std::string> insertColumns;
  IRExprRows insertRows;
  // irpkUpdate
  std::string updateTable;
  std::string updateAlias;
  IRAssignments updateSets;
  IRPlanPtr updateSource;
  // irpkDelete
  std::string deleteTable;
  std::string deleteAlias;
  IRPlanPtr deleteSource;
  // irpkMerge
  std::string mergeTarget;
  std::string mergeAlias;
  IRPlanPtr mergeSource;
  IRExprPtr mergeOn;
  IRAssignments mergeSets;
  std::vector<std::string> mergeInsertColumns;
  IRExprRows mergeInsertRows;
  // irpkCreateType
  std::string createTypeName;
  IRTypeDescPtr createTypeDesc;
  // irpkUnion
  IRPlanPtr unionLeft;
  IRPlanPtr unionRight;
  // irpkCTE
  std::string cteName;
  IRPlanPtr cteQuery;
  IRPlanPtr cteBody;
  // irpkValues
  IRExprRows valuesRows;
  // irpkExplain
  IRPlanPtr explainPlan;
  // irpkWindow
  IRPlanPtr windowSource;
  IRExprs windowFuncs;
  IRExprs windowPartition;
  IRExprs windowOrderBy;
  std::vector<bool> windowOrderDirs;
  std::string windowFrameMode;
  std::string windowFrameStart;
  std::string windowFrameEnd;

  explicit IRPlan(IRPlanKind k) : kind(k) {}
  ~IRPlan();
  IRPlan(const IRPlan&) = delete;
  IRPlan& operator=(const IRPlan&) = delete;

  // Moves every child plan and expression of this node out (used for teardown).
  void takeChildren(std::vector<IRExprPtr>& exprs, std::vector<IRPlanPtr>& plans);
};

// Calls visit(child) for every child expression of `e`, whatever its kind:
// operands, arguments, the aggregate FILTER, the CASE parts, the JSON path
// operand and a window call's arguments, partition and order items. Subquery
// plans (existsSubquery, subqueryPlan) are plans, not child expressions.
template <typename Visit>
void forEachChild(const IRExpr& e, Visit&& visit) {
  auto one = [&](const IRExprPtr& c) {
    if (c) visit(*c);
  };
  auto all = [&](const IRExprs& list) {
    for (const auto& c : list) one(c);
  };
  one(e.unExpr);
  one(e.binLeft);
  one(e.binRight);
  all(e.aggArgs);
  one(e.aggFilter);
  all(e.irFuncArgs);
  one(e.irCastExpr);
  one(e.cond);
  one(e.thenExpr);
  one(e.elseExpr);
  one(e.jpExpr);
  all(e.wfArgs);
  all(e.wfPartition);
  all(e.wfOrderBy);
}

// The name a scan's rows answer to in its own query: its alias when it has
// one, else its table name (a table given an alias is known by it only).
const std::string& scanQualifier(const IRPlan& scan);

// Fresh nodes with every field at its starting value (resultType fkNull).
IRExprPtr newIRExpr(IRExprKind kind, FieldKind resultType = FieldKind::fkNull);
IRPlanPtr newIRPlan(IRPlanKind kind);

}  // namespace velmora
