// The typed expression evaluator: literals, column references, arithmetic and
// negation over typed values; every other expression is handed to the text
// evaluator. The one entry through which the engine evaluates IR expressions.
#pragma once

#include <string>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/eval/eval_row.h"
#include "velmoradb/plan/ir.h"
#include "velmoradb/query/ast.h"

namespace velmora {

// The message of integer arithmetic that leaves the 64-bit range.
inline constexpr const char* kOverflowMessage = "over- or underflow";

// The value of `expr` over `row` (NULL for an absent expression). The context
// may be null. A condition that is unknown (a comparison with a NULL operand)
// is NULL. Raises ValueError "over- or underflow" on integer overflow and
// passes on every error of the text evaluator.
Value evalExpr(const IRExprPtr& expr, const ExecutionContextPtr& ctx, const ValueRow& row);
Value evalExpr(const IRExpr* expr, const ExecutionContextPtr& ctx, const EvalRow& row);

// The text evaluator's answer for `expr` over the row, unchanged.
std::string evalExprLegacy(const IRExprPtr& expr, const ExecutionContextPtr& ctx, const ValueRow& row);

// The row as texts: NULL as "\N", every other value by valueToString.
TextRow rowToStringTable(const ValueRow& row);

// Lowers a syntax-tree expression and evaluates it with no context over an
// empty row; the result's text.
std::string evalNodeToString(const NodePtr& node);

// Types a column text by a result type: fkString (and unknown types) by its
// form (empty text, integer, number, else text), fkInt64 / fkFloat64
// strictly (NULL when it does not read), fkBool true for "true", fkNull NULL.
// The NULL text gives NULL.
Value typeColumnText(const std::string& text, FieldKind type);

// A column reference as the projection returns it: its typed value, or the
// stored text itself when the typed value would not render back to it
// ('01234', '1.50', '+5' stay as written).
Value evalColumnForOutput(const IRExpr& field, const ExecutionContext* ctx, const EvalRow& row);
// The same for the text the reference found.
Value columnTextForOutput(std::string text, FieldKind type);

}  // namespace velmora
