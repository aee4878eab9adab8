// The PIVOT and UNPIVOT nodes: rows grouped by their other columns into one
// row with an aggregate cell per IN value, and rows turned into one row per
// listed column holding its name and value.
#pragma once

#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// Groups are the rows that agree on every column of the first input row but
// "$" names, the FOR column and the aggregated column (keys length-prefixed
// and number-aware), in order of first appearance. Each IN value's cell is
// the aggregate over the group's rows whose FOR column's text equals it, as
// grouping computes it (SUM, AVG, MIN and MAX of no value NULL, COUNT 0);
// an expression that is no aggregate gives empty cells.
std::vector<ValueRow> execPivotNode(const ExecutionContextPtr& ctx, const IRPlan& plan);

// One row per input row and IN column, in that order: the first input row's
// other columns (no "$" names), the column's name under the FOR column and
// its value (NULL when the row lacks it) under the value column.
std::vector<ValueRow> execUnpivotNode(const ExecutionContextPtr& ctx, const IRPlan& plan);

}  // namespace velmora
