// Catalog lookups of plan execution, shared with the statement executor and
// the row writers.
#pragma once

#include <string>

#include "velmoradb/exec/context.h"

namespace velmora {

// A copy of the table's definition; for a name the catalog does not hold, a
// definition with that name and nothing else. Never fails.
TableDef getTableDef(const ExecutionContextPtr& ctx, const std::string& table);

}  // namespace velmora
