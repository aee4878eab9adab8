// A new context over an opened store: the catalog read back from the store.
// It sits above the families, since the restore builds tables, indexes and
// graphs and clears what an ended migration left.
#include "velmoradb/exec/context.h"

#include "velmoradb/exec/catalog_restore.h"
#include "velmoradb/exec/write/migration_catalog.h"

namespace velmora {

ExecutionContextPtr newExecutionContext(LSMTreePtr lsm, std::shared_ptr<DatabaseRegistry> registry) {
  auto ctx = std::make_shared<ExecutionContext>();
  ctx->lsm = std::move(lsm);
  ctx->txnManager = newTxnManager(30000);
  ctx->currentDatabase = "default";
  ctx->registry = std::move(registry);
  ctx->schemaLock = std::make_shared<std::recursive_mutex>();
  restoreSchema(ctx);
  // A migration lock entry that no run of this process holds was left by a
  // process that ended while migrating.
  clearStaleMigrationLock(ctx);
  return ctx;
}

}  // namespace velmora
