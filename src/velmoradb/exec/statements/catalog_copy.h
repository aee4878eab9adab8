// Carrying one context's catalog (tables, indexes, views, users, policies,
// graphs, counters) over to another context.
#pragma once

#include "velmoradb/exec/context.h"

namespace velmora {

// `to` gets copies of `from`'s catalog maps: plain entries copied, shared
// objects (view trees, indexes, graphs) shared. The store is not touched.
void copyCatalog(ExecutionContext& to, const ExecutionContext& from);

// Rebuilds the context's catalog from the catalog entries of its store into
// fresh maps, which replace the old ones only when the whole restore worked.
void rebuildCatalog(const ExecutionContextPtr& ctx);

}  // namespace velmora
