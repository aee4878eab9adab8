// The full-text match @@ and the vector distance <-> of expressions, and the
// vector built-ins (distances and dimension counts) that read vector text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/eval/eval_row.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// x @@ query: true when every distinct term of the query (tokenized with the
// full-text settings) is among the terms of x's text; false for a query
// without terms; "\N" when either side is NULL. A full-text index over the
// column x names answers for the rows whose text it holds (the documents with
// every term are gathered once per node, query and run); other rows are
// tokenized. Both give the same answer.
std::string evalFtsMatch(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row);

// a <-> b: the Euclidean distance of two vector texts as float text; "\N"
// when either side holds no vector. A constant right side is read once.
std::string evalVectorDistance(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row);

// The distance built-ins by lower-cased name ("cosine_distance",
// "euclidean_distance", "l2_distance", "inner_product", "l1_distance") over
// two vector texts; "\N" when either holds no vector.
std::string vectorFunction(std::string_view name, const std::string& a, const std::string& b);

// The number of components of a vector text; "\N" for NULL.
std::string vectorDims(const std::string& text);

}  // namespace velmora
