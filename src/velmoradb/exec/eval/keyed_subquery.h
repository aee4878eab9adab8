// Correlated subqueries keyed by their correlation. A subquery that reads one
// table through a filter holding equalities of that table's columns with
// columns of the enclosing row (`WHERE inner.c = outer.c AND ...`) reads, for
// each enclosing row, only the table's rows with equal keys: the table is
// read once per statement run into a hash table keyed by those columns, with
// the filter's conditions that read nothing of the enclosing row applied
// while it is built.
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
// answer follows from the matching rows alone.
KeyedSubqueryPtr keyedSubqueryFor(const IRPlan& plan,
                                  const std::function<bool(const IRExpr&)>& readsOuter,
                                  bool existsOnly);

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
