// Whole-input aggregation as the input streams: the one group of a group-by
// node without keys accumulates its aggregates row by row while the table
// scan (or a filter over it) hands the rows on, so the input is never held.
#pragma once

#include <optional>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// The rows execGroupByNode gives for a node without keys or grouping sets
// (one group row, or none when HAVING drops it), made while its source
// streams; none when the source does not stream. A filter's rows stream only
// into aggregates that cannot fail (COUNT, SUM, AVG, MIN and MAX over every
// row or one bare column, without FILTER), so every failure stays where
// making the input first puts it.
std::optional<std::vector<ValueRow>> streamWholeInputGroup(const ExecutionContextPtr& ctx, const IRPlan& plan);

}  // namespace velmora
