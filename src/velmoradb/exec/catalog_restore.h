// Reading the catalog back from the store when a context opens. It sits
// above the families: the restore creates tables, indexes and graphs with the
// statements' own builders.
#pragma once

#include "velmoradb/exec/context.h"

namespace velmora {

// Rebuilds tables, views, triggers, users and policies from the store's
// catalog entries (all of them, memtables and table files alike, in key
// order) and fills the primary-key and UNIQUE indexes it creates. An entry
// that cannot be read raises ValueError naming its key and the parse error
// (the open fails rather than lose a table); a trigger whose table is unknown
// is skipped.
void restoreSchema(const ExecutionContextPtr& ctx);

}  // namespace velmora
