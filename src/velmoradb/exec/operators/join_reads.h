// The cells of a join's merged rows that a projection over the join reads,
// so that the join builds its rows with those cells only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmoradb/plan/ir.h"

namespace velmora {

// The names a per-row projection of plain expressions (columns, literals,
// arithmetic, comparisons, AND/OR/NOT, IS NULL, CASE, JSON paths) reads from
// each input row: a column reference reads its full dotted name or its last
// name, and nothing else of the row. Nothing when an item may read more of
// the row (a star, an aggregate, a window, a function call, a subquery, ...).
std::optional<std::vector<std::string>> namesReadByProjection(const IRPlan& project);

// Adds the names one such expression reads; false when it may read others.
bool addNamesRead(const IRExpr& e, std::vector<std::string>& names);

}  // namespace velmora
