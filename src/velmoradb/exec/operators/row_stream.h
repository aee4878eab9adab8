// Hands the rows of a plan to a consumer one at a time. A table scan (with
// no policy condition to judge) and a filter over one stream their rows, so
// a consumer that keeps few of them (a filter, a bounded sort, a count)
// never holds the whole table; every other plan runs and hands its rows on.
#pragma once

#include <cstddef>
#include <functional>

#include "velmoradb/exec/context.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// What takes the rows: answers false to stop the stream.
using RowSink = std::function<bool(ValueRow&&)>;

// Feeds the rows executePlan(ctx, plan, need) would give, in the same order,
// to `sink` until it stops; false when it stopped. Failures arise in the
// same order as when the plan's rows are made first: a plan is streamed only
// when making its rows can fail on no row.
// A sink that reads only the rows it is given (see exprReadsOnlyRow) says
// so with `sinkReadsOnlyRows`: a scan then hands it each row straight from
// the store's walk, without a copy of the table's entries.
bool forEachPlanRow(const ExecutionContextPtr& ctx, const IRPlanPtr& plan, size_t need, const RowSink& sink,
                    bool sinkReadsOnlyRows = false);

// The same for a sink that cannot fail: a filter over a streaming source
// streams as well (the only failures left are its condition's, which come in
// the same order), so only one row is held at a time.
bool forEachPlanRowIntoSafeSink(const ExecutionContextPtr& ctx, const IRPlanPtr& plan, const RowSink& sink,
                                bool sinkReadsOnlyRows = false);

// True when evaluating `e` reads nothing but its row and constants (columns,
// literals, arithmetic, comparisons, AND/OR/NOT, IS NULL, LIKE, CASE, JSON
// paths): no function call, cast, subquery or full-text match, so nothing
// that could read the store or run a statement. A null expression reads nothing.
bool exprReadsOnlyRow(const IRExpr* e);

// The conjuncts of an AND chain in the order they are written; the
// expression itself when it is no AND. Long chains cost no nested calls.
std::vector<const IRExpr*> andConjuncts(const IRExpr* e);

// The first node at or below `p` that is no limit, projection, sort,
// grouping or, when `throughWindows`, window: where the rows a one-table
// query shapes come from. Null when `p` is.
const IRPlan* belowRowShaping(const IRPlan* p, bool throughWindows);

// True when forEachPlanRowIntoSafeSink streams `plan`.
bool planStreamsIntoSafeSink(const ExecutionContextPtr& ctx, const IRPlanPtr& plan);

// True when forEachPlanRow streams `plan`: its rows are made while the
// consumer runs, and nothing in making them can fail.
bool planStreamsRows(const ExecutionContextPtr& ctx, const IRPlanPtr& plan);

}  // namespace velmora
