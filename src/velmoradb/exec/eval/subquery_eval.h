// Subqueries inside expressions: scalar subqueries, EXISTS, and IN / NOT IN
// over a subquery or a single value. A subquery that reads nothing of the
// enclosing row runs once per statement run; a correlated one runs per row
// with that row as its outer row.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/eval/eval_row.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// The first output column of the first row; "\N" when there is no row.
std::string evalScalarSubquery(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row);
// "true" when the subquery gives a row, else "false"; never NULL.
std::string evalExistsSubquery(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row);
// IN / NOT IN in three-valued logic: a match (as "=" matches) decides; with
// no match a NULL on either side gives "\N"; else no match.
std::string evalInOperator(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row);

// The values of `e`, an IN or NOT IN over a subquery that reads nothing of
// the enclosing row, for this statement run: each value once (as "=" tells
// values apart, the first text met standing for its equals), NULLs left
// out. The subquery runs once per run, here or in evalInOperator, whichever
// asks first. Nothing for any other expression or a correlated subquery.
std::optional<std::vector<std::string>> independentInValues(const IRExpr& e, const ExecutionContextPtr& ctx);

// The setting that makes a correlated subquery read its whole table for every
// enclosing row ("rescan"), or its rows with equal keys from the hash table
// only ("hash"), instead of through an index where one serves; used to
// compare their answers.
inline constexpr const char* kCorrelatedSubquerySetting = "correlated_subquery";

// Whether the plan reads any column that its own tables do not provide (a
// qualifier that is not one of its tables or aliases, a bare name that none of
// its known tables has), or calls a function whose answer changes per call.
bool planReadsOuterRow(const IRPlan& plan, const ExecutionContext& ctx);

}  // namespace velmora
