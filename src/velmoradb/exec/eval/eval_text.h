// The text evaluator: evaluates an IR expression over one row to its text
// ("\N" for NULL, "true"/"false" for conditions, the empty text for no value).
// Comparisons, logic, JSON member access and the unary operators live here;
// arithmetic is handed back to the typed evaluator.
#pragma once

#include <string>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/eval/eval_row.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// The text of `e` over `row`; the context may be null. The row is only read.
// A comparison with a NULL operand, NOT NULL, and AND / OR that a NULL
// decides give "\N", so a filter drops the row.
std::string evalExprOld(const IRExprPtr& e, const ExecutionContextPtr& ctx, const TextRow& row);
std::string evalTextExpr(const IRExpr* e, const ExecutionContextPtr& ctx, const EvalRow& row);

// The text of a typed result as the text evaluator writes it: strings as they
// are, integers in decimal, floats in float text without a trailing ".0",
// every other kind (NULL in particular) as "\N".
std::string typedResultText(const Value& v);

}  // namespace velmora
