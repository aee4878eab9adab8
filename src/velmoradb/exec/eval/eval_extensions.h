// The text evaluator's entry points for function calls, casts, subqueries,
// EXISTS, IN, LIKE, and the full-text, vector and JSON operators; each hands
// on to its own module under eval/.
#pragma once

#include <string>
#include <string_view>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/eval/eval_row.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// Raises ValueError "<what> is not supported yet".
[[noreturn]] void notSupportedYet(std::string_view what);

std::string evalFuncCallText(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row);
std::string evalCastText(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row);
std::string evalExistsText(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row);
std::string evalSubqueryText(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row);
// Binary operators IN / NOT IN, LIKE / ILIKE, and codes 23 to 28.
std::string evalInText(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row);
std::string evalLikeText(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row);
std::string evalSearchOpText(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row);

}  // namespace velmora
