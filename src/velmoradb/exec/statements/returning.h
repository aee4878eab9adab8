// RETURNING lists of INSERT, UPDATE and DELETE: each item evaluated over each
// written row, "*" giving every column of the row.
#pragma once

#include <vector>

#include "velmoradb/exec/context.h"

namespace velmora {

// Appends one result row per row of `rows` (column name to value, no pseudo
// columns) and sets the columns: the items' names (an identifier, the alias,
// else "col<i>"), or with "*" the table's declared columns.
void evaluateReturning(const ExecutionContextPtr& ctx, const Nodes& items, const TableDef& def,
                       const std::vector<ValueRow>& rows, ExecResult& out);

}  // namespace velmora
