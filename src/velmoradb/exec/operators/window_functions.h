// The window node: the values of the select list's window function calls
// (row_number, rank, dense_rank, ntile, lead, lag, first_value,
// last_value), computed over partitions in window order and added to every
// input row under the call's slot column.
#pragma once

#include <string>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// The value text of one window call for every row, element i for rows[i].
// Partitions (PARTITION BY values, NULLs together) are numbered in order of
// first appearance; window order is the ORDER BY keys' (each computed once
// per row), ties in input order. Frames count rows (RANGE acts as ROWS) and
// their offsets are clamped to the partition without overflow. lead and lag
// without a row, and every call without the argument it needs, give NULL
// (lead and lag give their default when one is given). An unknown function
// name raises ValueError "Unknown window function: <name>".
std::vector<std::string> computeWindowValues(const std::vector<ValueRow>& rows, const IRExpr& window,
                                             const ExecutionContextPtr& ctx);

// The row position a frame bound text names for the row at `p` of a
// partition of `n` rows ("UNBOUNDED PRECEDING", "CURRENT ROW", "<k>
// FOLLOWING", ...), always within 0 .. n - 1; `isStart` picks the column of
// the bound rules (an unbounded bound on the wrong side is the current row).
size_t frameBound(const std::string& text, size_t p, size_t n, bool isStart);

// The irpkWindow node of executePlan.
std::vector<ValueRow> execWindowNode(const ExecutionContextPtr& ctx, const IRPlan& plan);

}  // namespace velmora
