#include "velmoradb/exec/eval/eval_text.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "velmoradb/core/errors.h"
#include "velmoradb/exec/eval/in_list.h"
#include "velmoradb/exec/eval/json_ops.h"
#include "velmoradb/exec/eval/eval_extensions.h"
#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/eval/value_order.h"
#include "velmoradb/plan/aggregate_slots.h"
#include "velmoradb/protocol/float_text.h"

namespace velmora {

namespace {

const std::string kTrue = "true";
const std::string kFalse = "false";

std::string dropPointZero(std::string text) {
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  return text;
}

std::string literalText(const IRLiteral& lit) {
  switch (lit.kind) {
    case ValueKind::vkString:
      return lit.strVal;
    case ValueKind::vkInt64:
      return std::to_string(lit.int64Val);
    case ValueKind::vkFloat64:
      return formatFloat64(lit.float64Val);
    case ValueKind::vkBool:
      return lit.boolVal ? kTrue : kFalse;
    default:
      return std::string(kNullText);
  }
}

std::string columnText(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  std::string text;
  if (lookupFieldText(e, ctx.get(), row, text)) return text;
  if (ctx && !ctx->outerRow.empty() && !e.fieldPath.empty()) {
    auto it = ctx->outerRow.find(fullFieldName(e));
    if (it != ctx->outerRow.end()) return it->second;
  }
  return std::string(kNullText);
}

// The value of the aggregate column of the call's operator in a group row;
// with several, the one of the lowest position.
std::string aggregateText(const IRExpr& e, const EvalRow& row) {
  // A call that lowering gave a slot reads that slot only.
  if (e.aggSlot >= 0) {
    std::string text;
    return row.find(aggregateSlotColumn(e), text) ? text : std::string(kNullText);
  }
  std::string prefix = "$agg_" + std::string(toString(e.aggOp)) + "_";
  std::string best;
  int64_t bestPos = -1;
  row.forEachWithPrefix(prefix, [&](const std::string& name, const std::string& text) {
    int64_t pos = 0;
    if (!parseIntegerText(std::string_view(name).substr(prefix.size()), pos)) pos = INT64_MAX;
    if (bestPos < 0 || pos < bestPos) {
      bestPos = pos;
      best = text;
    }
  });
  return best;
}

// A comparison or condition operand that is unknown. Only the NULL text
// itself: a stored 'null' word compares as the text it is.
bool isNullMarker(const std::string& text) { return text == kNullText; }

bool textsEqual(const std::string& l, const std::string& r) {
  if (l == r) return true;
  return compareNumberTexts(l, r) == NumOrder::noEqual;
}

std::string ordering(IRBinOp op, const std::string& l, const std::string& r) {
  const std::optional<int> order = comparisonOrder(compareNumberTexts(l, r), l, r);
  if (!order) return kFalse;
  const int c = *order;
  bool holds = op == IRBinOp::irLt   ? c < 0
               : op == IRBinOp::irLe ? c <= 0
               : op == IRBinOp::irGt ? c > 0
                                     : c >= 0;
  return holds ? kTrue : kFalse;
}

// AND and OR over a chain of the same operator in three-valued logic, with
// an explicit stack so that long chains (lowered IN lists, generated filters)
// do not nest calls. Every operand is evaluated, left to right. An operand
// is true when it renders "true", unknown when it is NULL, else false; a
// false operand decides AND and a true one decides OR, and otherwise an
// unknown operand makes the chain NULL.
std::string logicChain(const IRExpr& root, const ExecutionContextPtr& ctx, const EvalRow& row) {
  std::string listAnswer;
  if (evalInListChain(root, ctx, row, listAnswer)) return listAnswer;
  const IRBinOp op = root.binOp;
  const bool isAnd = op == IRBinOp::irAnd;
  bool decided = false;
  bool unknown = false;
  std::vector<const IRExpr*> stack{&root};
  while (!stack.empty()) {
    const IRExpr* n = stack.back();
    stack.pop_back();
    if (n && n->kind == IRExprKind::irekBinary && n->binOp == op) {
      stack.push_back(n->binRight.get());
      stack.push_back(n->binLeft.get());
      continue;
    }
    std::string text = evalTextExpr(n, ctx, row);
    if (isNullMarker(text)) {
      unknown = true;
    } else if ((text == kTrue) != isAnd) {
      // A false operand of AND, a true operand of OR.
      decided = true;
    }
  }
  if (decided) return isAnd ? kFalse : kTrue;
  if (unknown) return std::string(kNullText);
  return isAnd ? kTrue : kFalse;
}

std::string binaryText(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  const auto code = static_cast<uint8_t>(e.binOp);
  if (code <= static_cast<uint8_t>(IRBinOp::irPow)) return typedResultText(evalExpr(&e, ctx, row));
  switch (e.binOp) {
    case IRBinOp::irEq:
    case IRBinOp::irNe: {
      std::string l = evalTextExpr(e.binLeft.get(), ctx, row);
      std::string r = evalTextExpr(e.binRight.get(), ctx, row);
      if (isNullMarker(l) || isNullMarker(r)) return std::string(kNullText);
      bool eq = textsEqual(l, r);
      return (e.binOp == IRBinOp::irEq) == eq ? kTrue : kFalse;
    }
    case IRBinOp::irLt:
    case IRBinOp::irLe:
    case IRBinOp::irGt:
    case IRBinOp::irGe: {
      std::string l = evalTextExpr(e.binLeft.get(), ctx, row);
      std::string r = evalTextExpr(e.binRight.get(), ctx, row);
      if (isNullMarker(l) || isNullMarker(r)) return std::string(kNullText);
      return ordering(e.binOp, l, r);
    }
    case IRBinOp::irAnd:
    case IRBinOp::irOr:
      return logicChain(e, ctx, row);
    case IRBinOp::irIn:
    case IRBinOp::irNotIn:
      return evalInText(e, ctx, row);
    case IRBinOp::irLike:
    case IRBinOp::irILike:
      return evalLikeText(e, ctx, row);
    default:
      if (code >= static_cast<uint8_t>(IRBinOp::irFtsMatch) && code <= static_cast<uint8_t>(IRBinOp::irJsonHasAllKeys)) {
        return evalSearchOpText(e, ctx, row);
      }
      return kFalse;
  }
}

std::string unaryText(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  switch (e.unOp) {
    case IRBinOp::irNot: {
      std::string operand = evalTextExpr(e.unExpr.get(), ctx, row);
      if (isNullMarker(operand)) return operand;
      return operand == kTrue ? kFalse : kTrue;
    }
    case IRBinOp::irIsNull:
      return isNull(evalTextExpr(e.unExpr.get(), ctx, row)) ? kTrue : kFalse;
    case IRBinOp::irIsNotNull:
      return isNull(evalTextExpr(e.unExpr.get(), ctx, row)) ? kFalse : kTrue;
    case IRBinOp::irNeg:
      // The typed negation, written as text: the negation of NULL or of a
      // text that is no number is NULL here as in a projection, never a 0
      // that a comparison would then match.
      return typedResultText(evalExpr(&e, ctx, row));
    default:
      return kFalse;
  }
}

}  // namespace

std::string typedResultText(const Value& v) {
  switch (v.kind()) {
    case ValueKind::vkString:
      return v.strVal();
    case ValueKind::vkInt64:
      return std::to_string(v.int64Val());
    case ValueKind::vkFloat64:
      return dropPointZero(formatFloat64(v.float64Val()));
    default:
      return std::string(kNullText);
  }
}

std::string evalTextExpr(const IRExpr* e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  if (!e) return std::string();
  switch (e->kind) {
    case IRExprKind::irekLiteral:
      return literalText(e->literal);
    case IRExprKind::irekField:
      return columnText(*e, ctx, row);
    case IRExprKind::irekUnary:
      return unaryText(*e, ctx, row);
    case IRExprKind::irekBinary:
      return binaryText(*e, ctx, row);
    case IRExprKind::irekAggregate:
      return aggregateText(*e, row);
    case IRExprKind::irekFuncCall:
      return evalFuncCallText(*e, ctx, row);
    case IRExprKind::irekCast:
      return evalCastText(*e, ctx, row);
    case IRExprKind::irekExists:
      return evalExistsText(*e, ctx, row);
    case IRExprKind::irekSubquery:
      return evalSubqueryText(*e, ctx, row);
    case IRExprKind::irekStar:
      return "*";
    case IRExprKind::irekJsonPath:
      return evalJsonPath(*e, ctx, row);
    case IRExprKind::irekConditional:
      // A CASE branch: the THEN value when the condition holds, else the rest
      // of the chain (NULL when the CASE has no ELSE).
      if (evalTextExpr(e->cond.get(), ctx, row) == "true") return evalTextExpr(e->thenExpr.get(), ctx, row);
      return e->elseExpr ? evalTextExpr(e->elseExpr.get(), ctx, row) : std::string(kNullText);
    case IRExprKind::irekWindowFunc: {
      // The value the window node computed for this row, NULL without one.
      std::string text;
      if (e->wfSlot >= 0 && row.find(windowSlotColumn(*e), text)) return text;
      return std::string(kNullText);
    }
    default:
      return std::string();
  }
}

std::string evalExprOld(const IRExprPtr& e, const ExecutionContextPtr& ctx, const TextRow& row) {
  EvalRow view(row);
  return evalTextExpr(e.get(), ctx, view);
}

}  // namespace velmora
