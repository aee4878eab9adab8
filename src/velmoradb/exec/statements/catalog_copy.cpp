// Catalog hand-over between contexts.
#include "velmoradb/exec/statements/catalog_copy.h"

namespace velmora {

void copyCatalog(ExecutionContext& to, const ExecutionContext& from) {
  to.tables = from.tables;
  to.btreeIndexes = from.btreeIndexes;
  to.indexDefs = from.indexDefs;
  to.views = from.views;
  to.ftsIndexes = from.ftsIndexes;
  to.vectorIndexes = from.vectorIndexes;
  to.users = from.users;
  to.policies = from.policies;
  to.graphs = from.graphs;
  to.autoIncCounters = from.autoIncCounters;
  to.sequences = from.sequences;
  to.tableEntryNumbers = from.tableEntryNumbers;
}

void rebuildCatalog(const ExecutionContextPtr& ctx) {
  // A context of its own over the same store restores into empty maps, so
  // entries the store no longer holds do not linger. Only the catalog is
  // taken over: the context keeps its transaction manager, which it shares
  // with the other connections of its database and which may hold an open
  // transaction.
  ExecutionContextPtr fresh = newExecutionContext(ctx->lsm);
  copyCatalog(*ctx, *fresh);
}

}  // namespace velmora
