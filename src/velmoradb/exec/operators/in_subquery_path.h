// The IN-subquery path of SELECT: when the WHERE clause holds
// `column IN (subquery)` over an indexed column of the FROM table and the
// subquery reads nothing of the enclosing row, the table's candidate rows
// come from index lookups of the subquery's values instead of a scan, when
// those values are few beside the index. The ordinary plan then runs over
// the candidates, so the answer is the one the scan gives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// The candidate rows of the FROM table of `select`, whose plan is `plan`,
// for the IN of its WHERE clause, in the scan's order, each read back by key
// under the current user's read grant and policies. Nothing when no such IN
// serves: joins or a subquery in FROM, a table that a WITH result or view
// shadows, an open transaction (whose writes only a scan sees), a column
// without a one-column index, a correlated or failing subquery, too many
// values, or a value the index cannot look up.
std::optional<std::vector<ValueRow>> inSubqueryCandidateRows(const ExecutionContextPtr& ctx,
                                                             const Node& select,
                                                             const IRPlan& plan);

// The setting that keeps SELECT scanning its table for an IN subquery
// ("scan"); used to compare the answers of both roads.
inline constexpr const char* kInSubqueryPathSetting = "in_subquery_path";

}  // namespace velmora
