#include "velmoradb/exec/eval/row_condition.h"

#include "velmoradb/exec/eval/eval_row.h"
#include "velmoradb/exec/eval/eval_text.h"
#include "velmoradb/exec/eval/value_order.h"
#include "velmoradb/exec/rows/row_values.h"

namespace velmora {

namespace {

// More parts than this are left to the text evaluator, whose IN-list road
// answers long chains of constants from a set.
constexpr int kMostNodes = 32;

bool isComparison(IRBinOp op) {
  const auto code = static_cast<uint8_t>(op);
  return code >= static_cast<uint8_t>(IRBinOp::irEq) && code <= static_cast<uint8_t>(IRBinOp::irGe);
}

bool isOperand(const IRExpr* e) {
  return e && (e->kind == IRExprKind::irekField || e->kind == IRExprKind::irekLiteral);
}

}  // namespace

std::unique_ptr<RowCondition> RowCondition::compile(const ExecutionContext& ctx,
                                                    const IRExpr* root) {
  auto forced = ctx.settings.find(kRowConditionsSetting);
  if (forced != ctx.settings.end() && forced->second == "text") return nullptr;
  // A bare column or constant is typed by its column's type first; only
  // conditions proper are answered here.
  if (!root || isOperand(root)) return nullptr;
  std::unique_ptr<RowCondition> cond(new RowCondition());
  int budget = kMostNodes;
  cond->add(root, budget);
  if (!cond->ok_) return nullptr;
  return cond;
}

// Adds the node for `e` and its parts; clears ok_ for a part it cannot answer.
size_t RowCondition::add(const IRExpr* e, int& budget) {
  const size_t at = nodes_.size();
  nodes_.emplace_back();
  if (!e || --budget < 0) {
    ok_ = false;
    return at;
  }
  Node node;
  auto child = [&](const IRExpr* c) {
    const size_t k = add(c, budget);
    node.kids.push_back(k);
  };
  switch (e->kind) {
    case IRExprKind::irekField:
      node.kind = Kind::kField;
      node.field = e;
      break;
    case IRExprKind::irekLiteral: {
      node.kind = Kind::kConstant;
      ValueRow none;
      EvalRow empty(none);
      node.text = evalTextExpr(e, nullptr, empty);
      node.number = std::make_unique<NumberText>(node.text);
      break;
    }
    case IRExprKind::irekUnary:
      if (e->unOp == IRBinOp::irNot) {
        node.kind = Kind::kNot;
      } else if (e->unOp == IRBinOp::irIsNull || e->unOp == IRBinOp::irIsNotNull) {
        node.kind = e->unOp == IRBinOp::irIsNull ? Kind::kIsNull : Kind::kIsNotNull;
        if (!isOperand(e->unExpr.get())) ok_ = false;
      } else {
        ok_ = false;
        break;
      }
      child(e->unExpr.get());
      break;
    case IRExprKind::irekBinary:
      if (isComparison(e->binOp)) {
        // Operands are columns and constants, so the two text buffers are
        // never wanted by a part of a part.
        if (!isOperand(e->binLeft.get()) || !isOperand(e->binRight.get())) {
          ok_ = false;
          break;
        }
        node.kind = Kind::kCompare;
      } else if (e->binOp == IRBinOp::irAnd || e->binOp == IRBinOp::irOr) {
        node.kind = e->binOp == IRBinOp::irAnd ? Kind::kAnd : Kind::kOr;
      } else {
        ok_ = false;
        break;
      }
      node.op = e->binOp;
      child(e->binLeft.get());
      child(e->binRight.get());
      break;
    default:
      ok_ = false;
      break;
  }
  nodes_[at] = std::move(node);
  return at;
}

bool RowCondition::holds(const ExecutionContext* ctx, const ValueRow& row) const {
  return truth(0, ctx, row) == Truth::tTrue;
}

std::string_view RowCondition::text(size_t n, const ExecutionContext* ctx, const ValueRow& row,
                                    std::string& buf) const {
  const Node& node = nodes_[n];
  if (node.kind == Kind::kConstant) return node.text;
  if (node.kind != Kind::kField) {
    const Truth t = truth(n, ctx, row);
    return t == Truth::tUnknown ? kNullText
           : t == Truth::tTrue  ? std::string_view("true")
                                : "false";
  }
  // As the text evaluator reads a column: the row's, else the outer row's,
  // else NULL.
  EvalRow view(row);
  if (lookupFieldText(*node.field, ctx, view, buf)) return buf;
  if (ctx && !ctx->outerRow.empty() && !node.field->fieldPath.empty()) {
    auto it = ctx->outerRow.find(fullFieldName(*node.field));
    if (it != ctx->outerRow.end()) return it->second;
  }
  return kNullText;
}

RowCondition::Truth RowCondition::compare(const Node& node, const ExecutionContext* ctx,
                                          const ValueRow& row) const {
  const std::string_view l = text(node.kids[0], ctx, row, left_);
  const Node& rightNode = nodes_[node.kids[1]];
  const std::string_view r = text(node.kids[1], ctx, row, right_);
  if (l == kNullText || r == kNullText) return Truth::tUnknown;
  const NumOrder order =
      rightNode.number ? compareNumberTexts(l, *rightNode.number) : compareNumberTexts(l, r);
  if (node.op == IRBinOp::irEq || node.op == IRBinOp::irNe) {
    const bool eq = l == r || order == NumOrder::noEqual;
    return (node.op == IRBinOp::irEq) == eq ? Truth::tTrue : Truth::tFalse;
  }
  const std::optional<int> ordered = comparisonOrder(order, l, r);
  if (!ordered) return Truth::tFalse;
  const int c = *ordered;
  const bool holds = node.op == IRBinOp::irLt   ? c < 0
                     : node.op == IRBinOp::irLe ? c <= 0
                     : node.op == IRBinOp::irGt ? c > 0
                                                : c >= 0;
  return holds ? Truth::tTrue : Truth::tFalse;
}

RowCondition::Truth RowCondition::truth(size_t n, const ExecutionContext* ctx,
                                        const ValueRow& row) const {
  const Node& node = nodes_[n];
  switch (node.kind) {
    case Kind::kCompare:
      return compare(node, ctx, row);
    case Kind::kAnd:
    case Kind::kOr: {
      // Both sides are answered, as the text evaluator answers every operand
      // of a chain; false decides AND and true decides OR.
      const bool isAnd = node.kind == Kind::kAnd;
      const Truth a = truth(node.kids[0], ctx, row), b = truth(node.kids[1], ctx, row);
      const Truth decides = isAnd ? Truth::tFalse : Truth::tTrue;
      if (a == decides || b == decides) return decides;
      if (a == Truth::tUnknown || b == Truth::tUnknown) return Truth::tUnknown;
      return isAnd ? Truth::tTrue : Truth::tFalse;
    }
    case Kind::kNot: {
      const Truth t = truth(node.kids[0], ctx, row);
      return t == Truth::tUnknown ? t : t == Truth::tTrue ? Truth::tFalse : Truth::tTrue;
    }
    case Kind::kIsNull:
    case Kind::kIsNotNull: {
      const bool null = isNull(text(node.kids[0], ctx, row, left_));
      return null == (node.kind == Kind::kIsNull) ? Truth::tTrue : Truth::tFalse;
    }
    default: {
      // A column or constant as a condition: true when it reads "true".
      const std::string_view t = text(n, ctx, row, left_);
      if (t == kNullText) return Truth::tUnknown;
      return t == "true" ? Truth::tTrue : Truth::tFalse;
    }
  }
}

}  // namespace velmora
