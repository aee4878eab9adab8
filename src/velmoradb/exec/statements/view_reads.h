// The views a SELECT reads (in FROM, joins, FROM subqueries, LATERAL,
// set-operation operands and subqueries of expressions) and the run of a
// view's query, which sees only the catalog, never its caller's state.
#pragma once

#include <string>
#include <vector>

#include "velmoradb/exec/context.h"

namespace velmora {

// The names of the views the statement reads, in the order they first
// appear, once each. A name that a WITH of the statement (or of the nested
// query that reads it) binds, or that a result already bound in
// ctx.cteResults holds, reads that result and is left out.
std::vector<std::string> viewsReadBy(const ExecutionContext& ctx, const Node& stmt);

// The rows and columns of a view's query. It runs as a statement of its own:
// WITH results and the outer row of the statement that reads the view are
// hidden while it runs (a view means the same whatever query names it) and
// are back on every way out.
ExecResult runViewQuery(const ExecutionContextPtr& ctx, const NodePtr& query);

}  // namespace velmora
