// The projection node: select items over each input row (stars, column
// references, expressions, aggregates of grouped input), or one row of
// whole-input aggregates, then DISTINCT.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// `need` bounds the rows the caller reads (kAllRows for every row).
std::vector<ValueRow> execProjectNode(const ExecutionContextPtr& ctx, const IRPlan& plan, size_t need = SIZE_MAX);

// One row of a scan or filter projected as execProjectNode projects it, for a
// projection without aggregates or DISTINCT over one table (no join).
ValueRow projectRow(const ExecutionContextPtr& ctx, const IRPlan& plan, ValueRow&& row);

// The text of one aggregate over `rows` (its FILTER applied, DISTINCT
// honoured), as AggregateAccumulator computes it: COUNT in decimal, SUM and
// AVG as float texts, MIN and MAX a value's own text (SUM, AVG, MIN and MAX
// of no value are NULL), ARRAY_AGG "[a, b]", STRING_AGG joined by its
// separator. Every aggregate but ARRAY_AGG leaves NULL values out.
std::string aggregateOverRows(const IRExpr& agg, const ExecutionContextPtr& ctx, const std::vector<ValueRow>& rows);

// Drops repeated rows (same column names with the same texts), keeping the
// first of each in order.
std::vector<ValueRow> distinctRows(std::vector<ValueRow> rows);

}  // namespace velmora
