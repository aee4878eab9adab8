// Correlated subqueries keyed by their correlation. A subquery that reads one
// table through a filter holding equalities of that table's columns with
// columns of the enclosing row (`WHERE inner.c = outer.c AND ...`) reads, for
// each enclosing row, only the table's rows with equal keys: through a
// one-column index over a correlated column when one serves (its entries
// looked up and the rows read back by key), else from a hash table keyed by
// those columns that the table is read into once per statement run. Either
// way the filter's conditions that read nothing of the enclosing row are
// applied to the rows read.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/eval/eval_row.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

class KeyedSubquery;
using KeyedSubqueryPtr = std::shared_ptr<KeyedSubquery>;

// The keyed form of a correlated subquery's plan; null when the plan is not
// a chain of projections, sorts, limits and grouping over one filtered
// table scan with such an equality, or holds a nested subquery or a
// function whose answer changes per call. `readsOuter` tells, for a column
// reference (an irekField node) of the plan, whether it reads the enclosing
// row. With `existsOnly` (an EXISTS) only the keys are kept where the
// answer follows from the matching rows alone. Without `useIndexes` the
// rows always come from the hash table.
KeyedSubqueryPtr keyedSubqueryFor(const IRPlan& plan,
                                  const std::function<bool(const IRExpr&)>& readsOuter,
                                  bool existsOnly, bool useIndexes = true);

// The subquery's rows for the enclosing row `row`: `runWithOuterRow` runs the
// plan with the row as its outer row while the scanned table stands for
// only the rows whose keys equal the row's. Nothing when the row holds no
// value for a correlated column (the caller then runs the plan over the
// whole table).
std::optional<std::vector<ValueRow>> keyedRows(
    KeyedSubquery& keyed, const ExecutionContextPtr& ctx, const EvalRow& row,
    const std::function<std::vector<ValueRow>()>& runWithOuterRow);

// Whether the subquery gives a row for `row`, when that follows from the
// matching rows alone (no other condition reads the enclosing row, and
// nothing above the filter drops or adds rows); nothing otherwise.
std::optional<bool> keyedExists(KeyedSubquery& keyed, const ExecutionContextPtr& ctx,
                                const EvalRow& row);

}  // namespace velmora
