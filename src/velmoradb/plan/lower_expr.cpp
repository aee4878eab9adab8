/*
 * Turns syntax-tree expressions into IRExpr trees. lowerExpr picks the handling by node kind, and
 * the helpers call back into it for their operands, so a tree is lowered from the leaves up and a
 * node can take its result type from children that are already built. Subqueries are handed to
 * lowerSelect and hang in the tree as plans. Qualified names are looked up through qualifierDepth,
 * which is why lowerExprOver opens a QueryScope before it lowers anything. The aggregate and
 * window slots keep their starting value of -1 here; later lowering steps assign them.
 */
#include "velmoradb/plan/lower_expr.h"

#include "velmoradb/plan/lower_select.h"
#include "velmoradb/plan/query_scope.h"
#include "velmoradb/query/lexer.h"

namespace velmora {

namespace {

using FK = FieldKind;

// The type is passed apart from the value because the two can differ: lowerIn starts its chain
// with a boolean constant typed fkNull.
IRExprPtr literal(IRLiteral lit, FK type) {
  IRExprPtr e = newIRExpr(IRExprKind::irekLiteral, type);
  e->literal = std::move(lit);
  return e;
}

IRExprPtr binary(IRBinOp op, IRExprPtr left, IRExprPtr right, FK type) {
  IRExprPtr e = newIRExpr(IRExprKind::irekBinary, type);
  e->binOp = op;
  e->binLeft = std::move(left);
  e->binRight = std::move(right);
  return e;
}

IRExprPtr unary(IRBinOp op, IRExprPtr operand, FK type) {
  IRExprPtr e = newIRExpr(IRExprKind::irekUnary, type);
  e->unOp = op;
  e->unExpr = std::move(operand);
  return e;
}

// Keeps one entry for each node, in order, so argument positions survive; a null node gives a null
// entry.
IRExprs lowerAll(const Nodes& nodes) {
  IRExprs out;
  out.reserve(nodes.size());
  for (const auto& n : nodes) out.push_back(lowerExpr(n));
  return out;
}

// Operators without an expression code of their own (//, ++, ??, the
// assignment and arrow forms) lower to an equality test.
IRBinOp binOpCode(BinOpKind op) {
  switch (op) {
    case BinOpKind::bkAdd: return IRBinOp::irAdd;
    case BinOpKind::bkSub: return IRBinOp::irSub;
    case BinOpKind::bkMul: return IRBinOp::irMul;
    case BinOpKind::bkDiv: return IRBinOp::irDiv;
    case BinOpKind::bkMod: return IRBinOp::irMod;
    case BinOpKind::bkPow: return IRBinOp::irPow;
    case BinOpKind::bkEq: return IRBinOp::irEq;
    case BinOpKind::bkNotEq: return IRBinOp::irNe;
    case BinOpKind::bkLt: return IRBinOp::irLt;
    case BinOpKind::bkLtEq: return IRBinOp::irLe;
    case BinOpKind::bkGt: return IRBinOp::irGt;
    case BinOpKind::bkGtEq: return IRBinOp::irGe;
    case BinOpKind::bkAnd: return IRBinOp::irAnd;
    case BinOpKind::bkOr: return IRBinOp::irOr;
    case BinOpKind::bkFtsMatch: return IRBinOp::irFtsMatch;
    case BinOpKind::bkDistance: return IRBinOp::irVecDistance;
    case BinOpKind::bkJsonContains: return IRBinOp::irJsonContains;
    case BinOpKind::bkJsonContainedBy: return IRBinOp::irJsonContainedBy;
    case BinOpKind::bkJsonHasAny: return IRBinOp::irJsonHasAnyKey;
    case BinOpKind::bkJsonHasAll: return IRBinOp::irJsonHasAllKeys;
    default: return IRBinOp::irEq;
  }
}

// Derives the type from the lowered operator and the operand types. Columns are typed fkString, so
// for a column price, price + 1 is fkString, while price + 1.5 is fkFloat64 because one float
// operand decides the result.
FK binaryType(IRBinOp op, const IRExprPtr& left, const IRExprPtr& right) {
  switch (op) {
    case IRBinOp::irAdd:
    case IRBinOp::irSub:
    case IRBinOp::irMul:
      if (!left || !right) return FK::fkString;
      if (left->resultType == FK::fkFloat64 || right->resultType == FK::fkFloat64) {
        return FK::fkFloat64;
      }
      if (left->resultType == FK::fkInt64 && right->resultType == FK::fkInt64) return FK::fkInt64;
      return FK::fkString;
    // Division and power are floating point even for two integers: 6 / 2 is typed fkFloat64.
    case IRBinOp::irDiv:
    case IRBinOp::irPow: return FK::fkFloat64;
    case IRBinOp::irMod: return FK::fkInt64;
    case IRBinOp::irEq:
    case IRBinOp::irNe:
    case IRBinOp::irLt:
    case IRBinOp::irLe:
    case IRBinOp::irGt:
    case IRBinOp::irGe:
    case IRBinOp::irAnd:
    case IRBinOp::irOr:
    case IRBinOp::irFtsMatch: return FK::fkBool;
    // From lowerBinOp only the vector distance and the JSON operators get here; LIKE, IN and the
    // null tests are built by other helpers, which set the type themselves.
    default: return FK::fkString;
  }
}

IRExprPtr lowerBinOp(const Node& n) {
  IRBinOp op = binOpCode(n.binOp());
  IRExprPtr left = lowerExpr(n.binLeft());
  IRExprPtr right = lowerExpr(n.binRight());
  // The type needs a statement of its own before the moves: inside the call below, the operands
  // could already be moved from when it is worked out.
  FK type = binaryType(op, left, right);
  return binary(op, std::move(left), std::move(right), type);
}

IRExprPtr lowerUnaryOp(const Node& n) {
  IRExprPtr operand = lowerExpr(n.unOperand());
  switch (n.unOp()) {
    case UnaryOpKind::ukNot: return unary(IRBinOp::irNot, std::move(operand), FK::fkString);
    case UnaryOpKind::ukNeg: {
      // Negation keeps its operand's type, so -5 is irNeg over the literal 5 and stays fkInt64.
      // Read it before the operand is moved away.
      FK type = operand ? operand->resultType : FK::fkString;
      return unary(IRBinOp::irNeg, std::move(operand), type);
    }
    // The parser writes IS [NOT] NULL as its own node kind; a unary node of
    // these operators still means the null test, never a negation.
    case UnaryOpKind::ukIsNull: return unary(IRBinOp::irIsNull, std::move(operand), FK::fkBool);
    case UnaryOpKind::ukIsNotNull:
      return unary(IRBinOp::irIsNotNull, std::move(operand), FK::fkBool);
  }
  return unary(IRBinOp::irNeg, std::move(operand), FK::fkString);
}

// CASE becomes a chain of conditionals, one per WHEN branch, ending in the
// ELSE expression (NULL without ELSE). The simple form, CASE x WHEN v ...,
// tests x = v for each branch.
IRExprPtr lowerCase(const Node& n) {
  IRExprPtr tail = n.caseElse() ? lowerExpr(n.caseElse()) : literal(IRLiteral::null(), FK::fkNull);
  const auto& whens = n.caseWhens();
  // Runs from the last branch to the first, because each conditional needs its else part ready.
  // WHEN a THEN 1 WHEN b THEN 2 ELSE 3 starts with tail 3, wraps it as (b, 2, 3) and ends as (a,
  // 1, (b, 2, 3)). Without branches the ELSE value itself is returned.
  for (auto it = whens.rbegin(); it != whens.rend(); ++it) {
    IRExprPtr cond = lowerExpr(it->first);
    if (n.caseOperand()) {
      // The operand is lowered again for each branch, so no two branches share nodes; slots and
      // evalState are kept per node.
      cond = binary(IRBinOp::irEq, lowerExpr(n.caseOperand()), std::move(cond), FK::fkBool);
    }
    IRExprPtr then = lowerExpr(it->second);
    // A branch takes the type of its THEN value, so the whole CASE has the type of its first WHEN;
    // the ELSE type plays no part.
    auto branch = newIRExpr(IRExprKind::irekConditional, then ? then->resultType : FK::fkNull);
    branch->cond = std::move(cond);
    branch->thenExpr = std::move(then);
    branch->elseExpr = std::move(tail);
    tail = std::move(branch);
  }
  return tail;
}

// Expects the name in lower case. Writes op and type only when it returns true, so a caller must
// not read them after false. The fkNull entries have no fixed result type.
bool aggregateOp(const std::string& lowered, AggregateOp* op, FK* type) {
  struct Entry {
    const char* name;
    AggregateOp op;
    FK type;
  };
  static const Entry kAggregates[] = {
      {"count", AggregateOp::irCount, FK::fkInt64},
      {"sum", AggregateOp::irSum, FK::fkFloat64},
      {"avg", AggregateOp::irAvg, FK::fkFloat64},
      {"min", AggregateOp::irMin, FK::fkNull},
      {"max", AggregateOp::irMax, FK::fkNull},
      {"array_agg", AggregateOp::irArrayAgg, FK::fkNull},
      {"string_agg", AggregateOp::irStringAgg, FK::fkNull},
  };
  for (const auto& e : kAggregates) {
    if (lowered == e.name) {
      *op = e.op;
      *type = e.type;
      return true;
    }
  }
  return false;
}

IRExprPtr lowerCall(const Node& n) {
  AggregateOp op;
  FK type;
  // Matching on the lower-case form makes COUNT and Count the same aggregate. Other functions keep
  // their name as written, and only aggregates take over FILTER and DISTINCT.
  if (aggregateOp(lowerUnicode(n.funcName()), &op, &type)) {
    IRExprPtr e = newIRExpr(IRExprKind::irekAggregate, type);
    e->aggOp = op;
    e->aggArgs = lowerAll(n.funcArgs());
    if (n.funcFilter()) e->aggFilter = lowerExpr(n.funcFilter());
    e->aggDistinct = n.funcDistinct();
    return e;
  }
  IRExprPtr e = newIRExpr(IRExprKind::irekFuncCall, FK::fkString);
  e->irFunc = n.funcName();
  e->irFuncArgs = lowerAll(n.funcArgs());
  return e;
}

IRExprPtr callWithoutArgs(const char* name) {
  IRExprPtr e = newIRExpr(IRExprKind::irekFuncCall);
  e->irFunc = name;
  return e;
}

// Handles three shapes of right side: a value list becomes a chain of comparisons, a subquery
// stays a plan under irIn or irNotIn, and any other expression is compared as a single value.
IRExprPtr lowerIn(const Node& n) {
  const NodePtr& right = n.inRight();
  bool negated = n.inNegated();
  if (right && right->kind == NodeKind::nkArrayLit) {
    // A left-leaning chain from a starting constant, built by a loop so that
    // long value lists cost no recursion here.
    IRExprPtr chain = literal(IRLiteral::ofBool(negated), FK::fkNull);
    // x IN (1, 2) becomes ((false OR x = 1) OR x = 2), and NOT IN becomes ((true AND x <> 1) AND x
    // <> 2). The starting constant leaves the result to the comparisons and is itself the answer
    // for an empty list: false for IN, true for NOT IN.
    IRBinOp test = negated ? IRBinOp::irNe : IRBinOp::irEq;
    IRBinOp join = negated ? IRBinOp::irAnd : IRBinOp::irOr;
    for (const auto& v : right->arrayElems()) {
      // Each comparison gets its own copy of the left side, so a list of 100 values lowers it 100
      // times.
      IRExprPtr c = binary(test, lowerExpr(n.inLeft()), lowerExpr(v), FK::fkNull);
      chain = binary(join, std::move(chain), std::move(c), FK::fkNull);
    }
    return chain;
  }
  if (right && right->kind == NodeKind::nkSubquery) {
    IRExprPtr sub = newIRExpr(IRExprKind::irekSubquery);
    sub->subqueryPlan = lowerSelect(right->subQuery());
    return binary(negated ? IRBinOp::irNotIn : IRBinOp::irIn, lowerExpr(n.inLeft()),
                  std::move(sub), FK::fkNull);
  }
  return binary(negated ? IRBinOp::irNe : IRBinOp::irEq, lowerExpr(n.inLeft()), lowerExpr(right),
                FK::fkNull);
}

// Both bounds are inclusive, and the negated form turns the comparisons round instead of wrapping
// them in NOT: x NOT BETWEEN 3 AND 7 is x < 3 OR x > 7. The bounds are not swapped, so BETWEEN 7
// AND 3 asks for x >= 7 AND x <= 3, which no number meets.
IRExprPtr lowerBetween(const Node& n) {
  if (n.betweenNegated()) {
    return binary(IRBinOp::irOr,
                  binary(IRBinOp::irLt, lowerExpr(n.betweenExpr()), lowerExpr(n.betweenLow()),
                         FK::fkBool),
                  binary(IRBinOp::irGt, lowerExpr(n.betweenExpr()), lowerExpr(n.betweenHigh()),
                         FK::fkBool),
                  FK::fkBool);
  }
  return binary(IRBinOp::irAnd,
                binary(IRBinOp::irGe, lowerExpr(n.betweenExpr()), lowerExpr(n.betweenLow()),
                       FK::fkBool),
                binary(IRBinOp::irLe, lowerExpr(n.betweenExpr()), lowerExpr(n.betweenHigh()),
                       FK::fkBool),
                FK::fkBool);
}

IRExprPtr lowerLike(const Node& n) {
  IRExprPtr e = binary(n.likeCaseInsensitive() ? IRBinOp::irILike : IRBinOp::irLike,
                       lowerExpr(n.likeExpr()), lowerExpr(n.likePattern()), FK::fkBool);
  // There is no operator code for a negated LIKE, so the match is wrapped in NOT.
  if (n.likeNegated()) return unary(IRBinOp::irNot, std::move(e), FK::fkBool);
  return e;
}

IRExprPtr lowerWindow(const Node& n) {
  IRExprPtr e = newIRExpr(IRExprKind::irekWindowFunc);
  e->wfName = n.winFunc();
  e->wfArgs = lowerAll(n.winArgs());
  const NodePtr& over = n.winOver();
  // Without an OVER node the frame texts stay empty too; the default frame below applies only when
  // OVER is present but names no frame.
  if (!over) return e;
  e->wfPartition = lowerAll(over->overPartition());
  for (const auto& item : over->overOrderBy()) {
    e->wfOrderBy.push_back(lowerExpr(item->orderByExpr()));
    // Pushed together with its expression, so wfOrderBy and wfOrderDirs stay equally long and
    // match by position.
    e->wfOrderDirs.push_back(item->orderByDir());
  }
  if (const NodePtr& frame = over->overFrame()) {
    e->wfFrameMode = frame->frameMode();
    e->wfFrameStart = frame->frameStartType();
    e->wfFrameEnd = frame->frameEndType();
  } else {
    // The default is a running frame counted in rows, set with or without an ORDER BY: for the
    // third row of a partition it covers rows one to three.
    e->wfFrameMode = "ROWS";
    e->wfFrameStart = "UNBOUNDED PRECEDING";
    e->wfFrameEnd = "CURRENT ROW";
  }
  return e;
}

}  // namespace

// A null node gives a null result, so optional parts can be passed in unchecked, and parents may
// end up holding null children.
IRExprPtr lowerExpr(const NodePtr& node) {
  if (!node) return nullptr;
  const Node& n = *node;
  switch (n.kind) {
    case NodeKind::nkBinOp: return lowerBinOp(n);
    case NodeKind::nkUnaryOp: return lowerUnaryOp(n);
    case NodeKind::nkJsonPath: {
      IRExprPtr e = newIRExpr(IRExprKind::irekJsonPath);
      e->jpExpr = lowerExpr(n.jpLeft());
      e->jpKey = n.jpKey();
      e->jpAsText = n.jpAsText();
      return e;
    }
    case NodeKind::nkFuncCall: return lowerCall(n);
    case NodeKind::nkPath: {
      IRExprPtr e = newIRExpr(IRExprKind::irekField, FK::fkString);
      e->fieldPath = n.pathParts();
      // The depth depends on the query scopes open at this moment, so a qualified name must be
      // lowered while the scope of its query is in place. A bare name, handled below, does no
      // lookup and keeps depth 0.
      e->fieldOuter = qualifierDepth(e->fieldPath);
      return e;
    }
    case NodeKind::nkIdent: {
      IRExprPtr e = newIRExpr(IRExprKind::irekField, FK::fkString);
      e->fieldPath = {n.identName()};
      return e;
    }
    case NodeKind::nkIntLit: return literal(IRLiteral::ofInt64(n.intVal()), FK::fkInt64);
    case NodeKind::nkFloatLit: return literal(IRLiteral::ofFloat64(n.floatVal()), FK::fkFloat64);
    case NodeKind::nkStringLit: return literal(IRLiteral::ofString(n.strVal()), FK::fkString);
    case NodeKind::nkBoolLit: return literal(IRLiteral::ofBool(n.boolVal()), FK::fkBool);
    case NodeKind::nkSubquery: {
      IRExprPtr e = newIRExpr(IRExprKind::irekSubquery);
      e->subqueryPlan = lowerSelect(n.subQuery());
      return e;
    }
    case NodeKind::nkExists: {
      IRExprPtr e = newIRExpr(IRExprKind::irekExists);
      e->existsSubquery = lowerSelect(n.existsQuery());
      return e;
    }
    case NodeKind::nkInExpr: return lowerIn(n);
    case NodeKind::nkBetweenExpr: return lowerBetween(n);
    case NodeKind::nkLikeExpr: return lowerLike(n);
    case NodeKind::nkIsExpr:
      return unary(n.isNegated() ? IRBinOp::irIsNotNull : IRBinOp::irIsNull,
                   lowerExpr(n.isExpr()), FK::fkBool);
    case NodeKind::nkStar: return newIRExpr(IRExprKind::irekStar);
    case NodeKind::nkCurrentUser: return callWithoutArgs("current_user");
    case NodeKind::nkCurrentRole: return callWithoutArgs("current_role");
    case NodeKind::nkWindowExpr: return lowerWindow(n);
    case NodeKind::nkCase: return lowerCase(n);
    case NodeKind::nkArrayLit: {
      // Outside an IN list an array literal is its JSON array text, built by
      // the evaluator's array call (a name no statement can write).
      IRExprPtr e = newIRExpr(IRExprKind::irekFuncCall, FK::fkString);
      e->irFunc = "$array";
      e->irFuncArgs = lowerAll(n.arrayElems());
      return e;
    }
    // A node kind without a case above becomes a NULL constant and raises no error, so a new
    // expression kind needs its own case here.
    default: return literal(IRLiteral::null(), FK::fkNull);
  }
}

IRExprPtr lowerExprOver(const NodePtr& node, const std::string& table, const std::string& alias) {
  // The scope must be a named local: it has to stay open until lowerExpr has returned, so that
  // names qualified with this table or alias are found.
  QueryScope scope(sourceQualifier(table, alias));
  return lowerExpr(node);
}

}  // namespace velmora
