/*
 * Refuses the expression forms handed to it by raising a ValueError that names the form. Every
 * evaluator goes through notSupportedYet, which always throws, so none of them needs a return
 * value or reads the row or the context.
 */
#include "velmoradb/exec/eval_extensions.h"

#include "velmoradb/core/errors.h"

namespace velmora {

void notSupportedYet(std::string_view what) { throw ValueError(std::string(what) + " is not supported yet"); }

std::string evalFuncCallText(const IRExpr& e, const ExecutionContextPtr&, const EvalRow&) {
  notSupportedYet("Function " + e.irFunc + "()");
}

std::string evalCastText(const IRExpr&, const ExecutionContextPtr&, const EvalRow&) { notSupportedYet("CAST"); }

std::string evalExistsText(const IRExpr&, const ExecutionContextPtr&, const EvalRow&) { notSupportedYet("EXISTS"); }

std::string evalSubqueryText(const IRExpr&, const ExecutionContextPtr&, const EvalRow&) {
  notSupportedYet("A scalar subquery");
}

// Any operator other than irIn is reported as NOT IN, so callers should pass just these two.
std::string evalInText(const IRExpr& e, const ExecutionContextPtr&, const EvalRow&) {
  notSupportedYet(e.binOp == IRBinOp::irIn ? "IN with a subquery" : "NOT IN with a subquery");
}

std::string evalLikeText(const IRExpr& e, const ExecutionContextPtr&, const EvalRow&) {
  notSupportedYet(e.binOp == IRBinOp::irLike ? "LIKE" : "ILIKE");
}

std::string evalSearchOpText(const IRExpr& e, const ExecutionContextPtr&, const EvalRow&) {
  notSupportedYet("The operator " + std::string(toString(e.binOp)));
}

}  // namespace velmora
