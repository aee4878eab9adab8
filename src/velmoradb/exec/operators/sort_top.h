// Sorting under a LIMIT: the first `need` rows of the stable order kept in a
// bounded heap while the source streams past, instead of sorting every row.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// The first `need` rows of the sort node `plan`, in the order the full
// stable sort gives them, holding no more than `need` rows at a time. None
// when this way cannot be taken: the source does not stream (a table scan,
// or a filter over one whose condition reads only the row), a sort item is
// not a plain column, or the keys met are not ordered among themselves in
// one consistent way (texts beside numbers, NULLs, NaN), where only the
// full sort decides the order; the caller then sorts every row.
std::optional<std::vector<ValueRow>> sortTopRows(const ExecutionContextPtr& ctx, const IRPlan& plan, size_t need);

}  // namespace velmora
