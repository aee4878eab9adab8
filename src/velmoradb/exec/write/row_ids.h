// Hidden row numbers of tables without a primary key: each such row is keyed
// "$rowid=<n>", numbered by a per-table counter of the context.
#pragma once

#include <cstdint>
#include <string>

#include "velmoradb/exec/context.h"

namespace velmora {

// Reserves `count` consecutive row numbers for `table` and returns the first.
// The counter is seeded on first use from the largest number stored (the open
// transaction's rows included), so numbering continues after a reopen.
// Raises ValueError when the numbers are exhausted.
int64_t reserveRowIds(const ExecutionContextPtr& ctx, const std::string& table, size_t count);

}  // namespace velmora
