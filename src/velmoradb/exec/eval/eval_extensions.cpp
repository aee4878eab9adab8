/*
 * Connects the text evaluator to the modules that evaluate calls, subqueries, IN, LIKE and the
 * search operators, mostly by passing expression, context and row on unchanged and returning the
 * text that comes back. Only the cast and the search operators decide something here. Operands
 * evaluated here go back through evalTextExpr, so evaluation recurses between this layer and the
 * text evaluator.
 */
#include "velmoradb/exec/eval/eval_extensions.h"

#include "velmoradb/core/errors.h"
#include "velmoradb/protocol/float_text.h"
#include "velmoradb/exec/eval/builtins.h"
#include "velmoradb/exec/eval/json_ops.h"
#include "velmoradb/exec/eval/like_match.h"
#include "velmoradb/exec/eval/search_ops.h"
#include "velmoradb/exec/eval/subquery_eval.h"
#include "velmoradb/exec/eval/eval_text.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/rows/vector_text.h"
#include "velmoradb/query/lexer.h"

namespace velmora {

void notSupportedYet(std::string_view what) { throw ValueError(std::string(what) + " is not supported yet"); }

std::string evalFuncCallText(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  return evalBuiltinCall(e, ctx, row);
}

// A cast to a vector type writes the value's vector text; every other target
// type leaves the text as it is.
std::string evalCastText(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  std::string text = evalTextExpr(e.irCastExpr.get(), ctx, row);
  // The lower-cased type name only has to begin with "vector", so a longer name with that start
  // takes the vector path too. NULL leaves here as well and is never parsed as a vector.
  if (!e.irCastType || text == kNullText || lowerUnicode(e.irCastType->name).rfind("vector", 0) != 0) return text;
  std::string out = "[";
  bool first = true;
  for (float f : parseVectorString(text)) {
    if (!first) out += ", ";
    first = false;
    out += formatFloat32(f);
  }
  return out + "]";
}

std::string evalExistsText(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  return evalExistsSubquery(e, ctx, row);
}

std::string evalSubqueryText(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  return evalScalarSubquery(e, ctx, row);
}

std::string evalInText(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  return evalInOperator(e, ctx, row);
}

std::string evalLikeText(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  return evalLikeOperator(e, ctx, row);
}

std::string evalSearchOpText(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  switch (e.binOp) {
    case IRBinOp::irFtsMatch: return evalFtsMatch(e, ctx, row);
    case IRBinOp::irVecDistance: return evalVectorDistance(e, ctx, row);
    // JSON operators get both operands already rendered, left first, so a NULL operand arrives as
    // the NULL text. The two cases above pass the unevaluated expression instead.
    default: {
      std::string l = evalTextExpr(e.binLeft.get(), ctx, row);
      std::string r = evalTextExpr(e.binRight.get(), ctx, row);
      return evalJsonOperator(e.binOp, l, r);
    }
  }
}

}  // namespace velmora
