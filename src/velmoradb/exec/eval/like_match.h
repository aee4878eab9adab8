// LIKE and ILIKE: the pattern becomes an anchored PCRE2 expression in which
// "%" stands for any run of characters, "_" for one character and every other
// character for itself; it is compiled once per node and pattern text.
#pragma once

#include <string>
#include <string_view>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/eval/eval_row.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// The condition text of an irLike / irILike node: "\N" when either side is
// NULL, else "true" or "false". Raises ValueError when a match runs past the
// match limit.
std::string evalLikeOperator(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row);

// The regular expression of a LIKE pattern (without anchors).
std::string likePatternToRegex(std::string_view pattern);

}  // namespace velmora
