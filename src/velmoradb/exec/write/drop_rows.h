// Removal of every stored row of a dropped table, so that a new table of the
// same name starts empty.
#pragma once

#include <string>

#include "velmoradb/exec/context.h"

namespace velmora {

// Deletes every store entry under "<table>." in one pass over that prefix,
// leaving out the rows of other tables whose names begin with "<table>."
// (dotted names). Answers the number of rows deleted. The caller drops the
// table's indexes.
int64_t deleteTableRows(const ExecutionContextPtr& ctx, const std::string& table);

}  // namespace velmora
