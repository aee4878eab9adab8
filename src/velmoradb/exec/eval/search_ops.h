// The full-text match @@ and the vector distance <-> of expressions, and the
// vector built-ins (distances and dimension counts) that read vector text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/eval_row.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// x @@ query. With a full-text index on the column x names (the index of
// x's qualifier preferred, else the first index of that column name): the
// row matches when it is among all documents the query finds, computed once
// per node, index and query per run. Otherwise every blank-separated query
// word must occur in x (case-insensitive). "\N" when either side is NULL.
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
