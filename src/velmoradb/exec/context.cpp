// Result builders and the context constructor.
#include "velmoradb/exec/context.h"

#include "velmoradb/exec/catalog/catalog_persist.h"
#include "velmoradb/exec/write/migration_catalog.h"

namespace velmora {

ExecResult okResult(std::vector<ValueRow> rows, std::vector<std::string> columns, int64_t affectedRows,
                    std::string message, std::vector<KeyValue> writes) {
  ExecResult r;
  r.success = true;
  r.rows = std::move(rows);
  r.columns = std::move(columns);
  r.affectedRows = affectedRows;
  r.message = std::move(message);
  r.writes = std::move(writes);
  return r;
}

ExecResult errResult(std::string message) {
  ExecResult r;
  r.success = false;
  r.message = std::move(message);
  return r;
}

ExecutionContext::~ExecutionContext() {
  if (!enteredDatabase) return;
  if (auto r = registry.lock()) {
    try {
      r->decrementConnections(currentDatabase);
    } catch (...) {
      // A destructor gives the connection back or nothing; it never throws.
    }
  }
}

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
