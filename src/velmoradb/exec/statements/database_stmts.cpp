// Database statements over the context's registry.
#include "velmoradb/exec/statements/database_stmts.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "velmoradb/core/errors.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/statements/catalog_copy.h"

namespace velmora {

namespace {

constexpr const char* kNoRegistry = "Multi-database support not enabled";
// CREATE DATABASE writes a marker under this prefix and DROP DATABASE deletes it. SHOW DATABASES
// asks the registry and openHostDatabases reads the directory, so neither depends on markers.
const std::string kMarkerPrefix = "_schema:databases:";

}  // namespace

// Checks the registry, then the name, then whether the database exists, so a refused statement
// changes nothing. IF NOT EXISTS turns only the last refusal into success; an invalid name still
// fails.
void executeCreateDatabase(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  auto registry = ctx->registry.lock();
  if (!registry) {
    out = errResult(kNoRegistry);
    return;
  }
  const std::string& name = stmt.cdDbName();
  if (!isValidDbName(name)) {
    out = errResult("Invalid database name: " + name);
    return;
  }
  if (registry->databaseExists(name)) {
    if (stmt.cdIfNotExists())
      out = okResult({}, {}, 0, "CREATE DATABASE " + name, {});
    else
      out = errResult("Database already exists: " + name);
    return;
  }
  try {
    // The marker follows the creation, so a creation that throws leaves no marker behind.
    registry->getOrCreateDatabase(name);
    ctx->lsm->put(kMarkerPrefix + name, "created");
    out = okResult({}, {}, 0, "CREATE DATABASE " + name, {});
  } catch (const VelmoraError& e) {
    out = errResult(std::string("CREATE DATABASE failed: ") + e.what());
  }
}

void executeDropDatabase(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  auto registry = ctx->registry.lock();
  if (!registry) {
    out = errResult(kNoRegistry);
    return;
  }
  const std::string& name = stmt.ddDbName();
  if (name == "default") {
    out = errResult("Cannot drop the default database");
    return;
  }
  try {
    // USE DATABASE raises this count on entering a database and lowers it on leaving, so a
    // database that a connection has switched to is refused here.
    int64_t count = registry->getConnectionCount(name);
    if (count > 0) {
      out = errResult("Cannot drop database '" + name + "': " + std::to_string(count) + " active connections");
      return;
    }
    // The marker lives in the store this connection works on; a store that is
    // itself being dropped is never written.
    if (ctx->currentDatabase != name) ctx->lsm->del(kMarkerPrefix + name);
    // The drop is tried first in either case; IF EXISTS only turns a false answer into success.
    if (registry->dropDatabase(name) || stmt.ddIfExists())
      out = okResult({}, {}, 0, "DROP DATABASE " + name, {});
    else
      out = errResult("Database not found: " + name);
  } catch (const VelmoraError& e) {
    out = errResult(std::string("DROP DATABASE failed: ") + e.what());
  }
}

void executeUseDatabase(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  auto registry = ctx->registry.lock();
  if (!registry) {
    out = errResult(kNoRegistry);
    return;
  }
  // The switch below replaces both the store and the transaction manager, which would part an open
  // transaction from the ones it began with.
  if (ctx->currentTxn) {
    out = errResult("Cannot switch database inside a transaction. Commit or rollback first.");
    return;
  }
  const std::string& name = stmt.udDbName();
  // Looked up before the context is touched, so an unknown name leaves the connection where it
  // was.
  auto entry = registry->getDatabaseInfo(name);
  if (!entry) {
    out = errResult("Database not found: " + name);
    return;
  }
  // A copy, because currentDatabase is overwritten before the old name is needed for the count.
  const std::string previous = ctx->currentDatabase;
  ctx->lsm = entry->lsm;
  copyCatalog(*ctx, *entry->ctx);
  // The connections of one database judge their transactions in one manager,
  // so a write is checked against what the others wrote and committed.
  ctx->txnManager = entry->ctx->txnManager;
  ctx->currentDatabase = name;
  // The first USE has no earlier count to give back. For example, USE a gives a=1; a following USE
  // b gives a=0, b=1.
  if (ctx->enteredDatabase) registry->decrementConnections(previous);
  registry->incrementConnections(name);
  ctx->enteredDatabase = true;
  out = okResult({}, {}, 0, "Changed to database '" + name + "'", {});
}

void executeShowDatabases(const ExecutionContextPtr& ctx, ExecResult& out) {
  auto registry = ctx->registry.lock();
  if (!registry) {
    out = errResult(kNoRegistry);
    return;
  }
  std::vector<ValueRow> rows;
  for (const std::string& name : registry->listDatabases()) {
    ValueRow row;
    setText(row, "name", name);
    rows.push_back(std::move(row));
  }
  out = okResult(std::move(rows), {"name"}, 0, "", {});
}

ContextFactory executionContextFactory(const std::weak_ptr<DatabaseRegistry>& registry) {
  // The lambda captures the weak pointer because the registry stores this factory; a shared one
  // would make the registry keep itself alive.
  return [registry](const LSMTreePtr& lsm) { return newExecutionContext(lsm, registry.lock()); };
}

HostDatabases openHostDatabases(const std::string& dir, const LSMTreePtr& defaultStore) {
  namespace fs = std::filesystem;
  HostDatabases host;
  const fs::path base = fs::path(dir) / "databases";
  host.registry = newDatabaseRegistry(base.string(), "default");
  host.registry->setContextFactory(executionContextFactory(host.registry));
  ExecutionContextPtr defaultCtx = newExecutionContext(defaultStore, host.registry);
  host.registry->addDatabase("default", defaultStore, defaultCtx);
  // With an error code, a missing directory reads as false instead of throwing, and the host
  // starts with only the default database.
  std::error_code ec;
  if (fs::is_directory(base, ec)) {
    std::vector<std::string> names;
    // A subdirectory called "default" is skipped, since that name is already registered for the
    // host's own store.
    for (const auto& e : fs::directory_iterator(base, ec))
      if (e.is_directory() && isValidDbName(e.path().filename().string()) && e.path().filename() != "default")
        names.push_back(e.path().filename().string());
    // Directory iteration has no specified order; sorting makes the databases open in the same
    // order each time.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) host.registry->getOrCreateDatabase(name);
  }
  host.conn = newExecutionContext(defaultStore, host.registry);
  // The connection context is separate from the registered default one, so it must take over that
  // manager for both to judge transactions together.
  host.conn->txnManager = defaultCtx->txnManager;
  return host;
}

}  // namespace velmora
