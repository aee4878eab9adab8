// The UNIQUE test of rows about to be written, and the texts it is made of.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/rows/row_format.h"

namespace velmora {

// The parts joined by `sep`.
std::string joined(const std::vector<std::string>& parts, const char* sep);
// The UNIQUE refusal of one duplicate, worded as for a column-level UNIQUE.
std::string duplicateMessage(const std::vector<std::string>& values, const std::vector<std::string>& columns);
// True when one of the value texts is NULL.
bool anyNull(const std::vector<std::string>& values);

// The UNIQUE test of rows about to be written against the table's composite
// UNIQUE constraints and its UNIQUE indexes: the empty text when every row
// passes, else the message for the first duplicate (with the batch's earlier
// rows counted). A row with NULL in an indexed column never conflicts. The
// stored rows under `rewrittenKeys` (rows an UPDATE rewrites) hold no value
// against the batch.
std::string uniqueIndexViolation(const ExecutionContextPtr& ctx, const TableDef& def,
                                 const std::vector<std::string>& columns, const std::vector<TextValues>& rows,
                                 const std::unordered_set<std::string>* rewrittenKeys = nullptr);

}  // namespace velmora
