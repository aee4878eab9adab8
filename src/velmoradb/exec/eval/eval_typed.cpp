/*
 * Evaluates expressions to typed values: literals, columns, arithmetic and negation are computed
 * here, and the rest comes as text from evalTextExpr. The two evaluators call each other, because
 * the text side hands arithmetic and negation back to evalExpr. Column texts get their type in
 * typeColumnText, which operandValue also applies to operands that the text side produced. Output
 * columns take a path of their own that keeps the stored text wherever typing would change how it
 * renders.
 */
#include "velmoradb/exec/eval/eval_typed.h"

#include <cmath>

#include "velmoradb/core/errors.h"
#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/eval/eval_text.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/plan/lower_expr.h"

namespace velmora {

namespace {

[[noreturn]] void overflow() { throw ValueError(kOverflowMessage); }

Value literalValue(const IRLiteral& lit) {
  switch (lit.kind) {
    case ValueKind::vkBool:
      return Value::ofBool(lit.boolVal);
    case ValueKind::vkInt64:
      return Value::ofInt64(lit.int64Val);
    case ValueKind::vkFloat64:
      return Value::ofFloat64(lit.float64Val);
    case ValueKind::vkString:
      return Value::ofString(lit.strVal);
    default:
      return Value();
  }
}

bool isNumeric(const Value& v) { return v.kind() == ValueKind::vkInt64 || v.kind() == ValueKind::vkFloat64; }
double asDouble(const Value& v) {
  return v.kind() == ValueKind::vkInt64 ? static_cast<double>(v.int64Val()) : v.float64Val();
}

// Two integers are added, subtracted and multiplied as 64-bit integers, and a mix with a float is
// widened to double: 2 + 3 is the integer 5, 2 + 0.5 the float 2.5. Operand kinds that an operator
// does not take, NULL among them, give NULL and raise no error.
Value arithmetic(IRBinOp op, const Value& l, const Value& r) {
  const bool bothInt = l.kind() == ValueKind::vkInt64 && r.kind() == ValueKind::vkInt64;
  const bool numeric = isNumeric(l) && isNumeric(r);
  switch (op) {
    case IRBinOp::irAdd:
    case IRBinOp::irSub:
    case IRBinOp::irMul: {
      if (bothInt) {
        int64_t out = 0;
        // The builtins report an overflow in their result. Plain signed arithmetic would be
        // undefined behaviour there and could not be checked afterwards.
        bool bad = op == IRBinOp::irAdd   ? __builtin_add_overflow(l.int64Val(), r.int64Val(), &out)
                   : op == IRBinOp::irSub ? __builtin_sub_overflow(l.int64Val(), r.int64Val(), &out)
                                          : __builtin_mul_overflow(l.int64Val(), r.int64Val(), &out);
        if (bad) overflow();
        return Value::ofInt64(out);
      }
      if (numeric) {
        double a = asDouble(l), b = asDouble(r);
        return Value::ofFloat64(op == IRBinOp::irAdd ? a + b : op == IRBinOp::irSub ? a - b : a * b);
      }
      // Only + joins texts, and only when both operands are still strings: the literals '5' and
      // '6' give "56", because string literals are not retyped as numbers.
      if (op == IRBinOp::irAdd && l.kind() == ValueKind::vkString && r.kind() == ValueKind::vkString) {
        return Value::ofString(l.strVal() + r.strVal());
      }
      return Value();
    }
    case IRBinOp::irDiv: {
      if (!numeric) return Value();
      double divisor = asDouble(r);
      // Division always yields a float, so 7 / 2 is 3.5 even for integers. A zero divisor,
      // negative zero included, gives NULL.
      if (divisor == 0.0) return Value();
      return Value::ofFloat64(asDouble(l) / divisor);
    }
    case IRBinOp::irMod: {
      // Modulo takes integers only, and zero has to be ruled out before the % below. The result
      // has the sign of the left operand: -7 % 3 is -1.
      if (!bothInt || r.int64Val() == 0) return Value();
      // The smallest integer modulo -1 is 0 mathematically; the machine
      // instruction would trap.
      if (r.int64Val() == -1) return Value::ofInt64(0);
      return Value::ofInt64(l.int64Val() % r.int64Val());
    }
    case IRBinOp::irPow:
      if (!numeric) return Value();
      return Value::ofFloat64(std::pow(asDouble(l), asDouble(r)));
    default:
      return Value();
  }
}

// Every operator code up to irPow counts as arithmetic. binaryText hands codes over by the same
// bound; if its bound were higher than this one, the two evaluators would pass such an expression
// back and forth without end.
bool isArithmetic(IRBinOp op) { return static_cast<uint8_t>(op) <= static_cast<uint8_t>(IRBinOp::irPow); }

// Comparisons, AND, OR and NOT: conditions whose unknown answer the text
// evaluator writes as the NULL text.
bool isCondition(const IRExpr& e) {
  if (e.kind == IRExprKind::irekUnary) return e.unOp == IRBinOp::irNot;
  if (e.kind != IRExprKind::irekBinary) return false;
  const auto code = static_cast<uint8_t>(e.binOp);
  return code >= static_cast<uint8_t>(IRBinOp::irEq) && code <= static_cast<uint8_t>(IRBinOp::irOr);
}

// Expressions that evalExpr computes itself; every other kind comes back
// from the text evaluator as text.
bool isComputedHere(const IRExpr& e) {
  switch (e.kind) {
    case IRExprKind::irekLiteral:
    case IRExprKind::irekField:
      return true;
    case IRExprKind::irekUnary:
      return e.unOp == IRBinOp::irNeg;
    case IRExprKind::irekBinary:
      return isArithmetic(e.binOp);
    default:
      return false;
  }
}

}  // namespace

// An operand of arithmetic or negation. A text-evaluated operand (CASE, a
// function call, an aggregate value) is typed by its form like a column
// text, so CASE ... END * 2 multiplies and its NULL stays NULL instead of
// joining texts as the two characters of the NULL text.
static Value operandValue(const IRExpr* e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  Value v = evalExpr(e, ctx, row);
  // Retyping is limited to text-evaluated operands: a CASE that yields 5 becomes the integer 5,
  // while the string literal '5' stays a string.
  if (e && !isComputedHere(*e) && v.kind() == ValueKind::vkString) return typeColumnText(v.strVal(), FieldKind::fkString);
  return v;
}

Value typeColumnText(const std::string& text, FieldKind type) {
  if (text == kNullText) return Value();
  switch (type) {
    case FieldKind::fkNull:
      return Value();
    case FieldKind::fkBool:
      return Value::ofBool(text == "true");
    case FieldKind::fkInt64: {
      int64_t i;
      if (parseIntegerText(text, i)) return Value::ofInt64(i);
      return Value();
    }
    case FieldKind::fkFloat64: {
      double d;
      if (parseNumberText(text, d)) return Value::ofFloat64(d);
      return Value();
    }
    default: {
      // The order of the tests decides the type: empty text stays a string, and the integer form
      // is tried before the number form, so 42 becomes an integer and 1.5 a float.
      if (text.empty()) return Value::ofString(std::string());
      int64_t i;
      if (parseIntegerText(text, i)) return Value::ofInt64(i);
      double d;
      if (parseNumberText(text, d)) return Value::ofFloat64(d);
      return Value::ofString(text);
    }
  }
}

Value evalExpr(const IRExpr* e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  if (!e) return Value();
  switch (e->kind) {
    case IRExprKind::irekLiteral:
      return literalValue(e->literal);
    case IRExprKind::irekField: {
      std::string text;
      // A column that no source holds reads as NULL, not as an error.
      if (!lookupFieldText(*e, ctx.get(), row, text)) return Value();
      return typeColumnText(text, e->resultType);
    }
    case IRExprKind::irekUnary:
      if (e->unOp == IRBinOp::irNeg) {
        Value v = operandValue(e->unExpr.get(), ctx, row);
        if (v.kind() == ValueKind::vkInt64) {
          // The smallest integer has no positive counterpart in 64 bits, since its negation is one
          // above the largest value.
          if (v.int64Val() == INT64_MIN) overflow();
          return Value::ofInt64(-v.int64Val());
        }
        if (v.kind() == ValueKind::vkFloat64) return Value::ofFloat64(-v.float64Val());
        return Value();
      }
      // The other unary operators, such as NOT and IS NULL, leave the switch and are answered by
      // the text evaluator below.
      break;
    case IRExprKind::irekBinary:
      if (isArithmetic(e->binOp)) {
        Value l = operandValue(e->binLeft.get(), ctx, row);
        Value r = operandValue(e->binRight.get(), ctx, row);
        return arithmetic(e->binOp, l, r);
      }
      break;
    default:
      break;
  }
  std::string text = evalTextExpr(e, ctx, row);
  // Only a condition turns the NULL text into a NULL value. For other kinds, such as a CASE or a
  // function call, the result is a string holding the NULL text, which operandValue turns into
  // NULL for arithmetic.
  if (text == kNullText && isCondition(*e)) return Value();
  return Value::ofString(std::move(text));
}

Value evalExpr(const IRExprPtr& expr, const ExecutionContextPtr& ctx, const ValueRow& row) {
  // The view lasts for this one call, so a decoded "$value" is not kept for the next expression.
  // Callers with several expressions over one row can build one EvalRow and use the other
  // overload.
  EvalRow view(row);
  return evalExpr(expr.get(), ctx, view);
}

std::string evalExprLegacy(const IRExprPtr& expr, const ExecutionContextPtr& ctx, const ValueRow& row) {
  EvalRow view(row);
  return evalTextExpr(expr.get(), ctx, view);
}

TextRow rowToStringTable(const ValueRow& row) {
  EvalRow view(row);
  return view.toTextRow();
}

std::string evalNodeToString(const NodePtr& node) {
  IRExprPtr expr = lowerExpr(node);
  ValueRow empty;
  // With no context and no columns, a column reference inside the expression evaluates to NULL.
  return valueToString(evalExpr(expr, nullptr, empty));
}

Value evalColumnForOutput(const IRExpr& field, const ExecutionContext* ctx, const EvalRow& row) {
  std::string text;
  if (!lookupFieldText(field, ctx, row, text)) return Value();
  return columnTextForOutput(std::move(text), field.resultType);
}

namespace {

// An integer text as the integer renders: digits without a sign but '-', a
// leading zero, or an underscore.
bool isPlainIntegerText(std::string_view t) {
  // Accepts "0", "42" and "-12". Rejects the empty text, a lone "-", "-0", "007", "+5" and
  // "1_000", none of which an integer would render back to.
  const size_t first = !t.empty() && t[0] == '-' ? 1 : 0;
  if (first == t.size() || (t[first] == '0' && t.size() > 1)) return false;
  for (size_t i = first; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
  }
  return true;
}

}  // namespace

Value columnTextForOutput(std::string text, FieldKind type) {
  // A column of integers typed by its form or as integers: the integer,
  // which renders back to the text, is known without rendering it.
  int64_t i;
  // Plain digits that parseIntegerText refuses go on to the general path below.
  if (type != FieldKind::fkNull && type != FieldKind::fkBool && type != FieldKind::fkFloat64 &&
      isPlainIntegerText(text) && parseIntegerText(text, i))
    return Value::ofInt64(i);
  Value typed = typeColumnText(text, type);
  // NULL has to leave before the comparison: "abc" in an fkInt64 column types as NULL, and
  // comparing its rendering would bring the text back as a string.
  if (typed.kind() == ValueKind::vkNull) return typed;
  // An fkBool column holding "yes" types as false, which does not render as "yes", so the stored
  // text is returned as a string.
  if (valueToString(typed) != text) return Value::ofString(std::move(text));
  return typed;
}

}  // namespace velmora
