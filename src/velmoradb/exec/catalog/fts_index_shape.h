// Which table and columns a full-text index of the catalog covers, read from
// its index definition rather than cut out of its key (table and column names
// may be joined by more than one ".").
#pragma once

#include <string>
#include <vector>

#include "velmoradb/exec/context.h"

namespace velmora {

struct FtsIndexShape {
  std::string table;
  std::vector<std::string> columns;  // in index order
};

// The table and columns of the full-text index kept under `key` in the
// context's ftsIndexes: those of its index definition. A key without one is
// read as the name of a catalog table (the longest that, with ".", begins the
// key), else the text before the key's last ".", and the rest as one column.
FtsIndexShape ftsIndexShape(const ExecutionContext& ctx, const std::string& key);

}  // namespace velmora
