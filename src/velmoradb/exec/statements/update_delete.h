// The UPDATE and DELETE statements: candidate rows (by key when the WHERE
// pins one), the condition, validation and foreign-key actions of every
// matching row before anything is written, then the writes, triggers, the
// change hook and RETURNING.
#pragma once

#include <string>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/write/row_change.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

void executeUpdate(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeDelete(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);

// One SET item: the column (as declared when it names a declared column) and
// the value, a literal's text or an expression evaluated per row.
struct Assignment {
  std::string column;
  std::string literal;
  IRExprPtr expr;
};

// The ":=" items of a SET list, in order; items of another shape are skipped.
// With a `table`, the expressions are lowered as clauses over that table
// (known by `alias` when it has one), so a subquery that names the table
// reads the row being changed; without one they are lowered on their own.
std::vector<Assignment> assignments(const ExecutionContextPtr& ctx, const Nodes& set, const TableDef& def,
                                    const std::string& table = {}, const std::string& alias = {});
// The new value texts of the items over `row` (NULL as the NULL marker).
ColumnUpdates evaluateAssignments(const ExecutionContextPtr& ctx, const std::vector<Assignment>& sets,
                                  const ValueRow& row);

}  // namespace velmora
