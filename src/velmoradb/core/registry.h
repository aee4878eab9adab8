// Registry of named databases: one store and one execution context per name,
// each in the subdirectory of its name under a base directory, with counts of
// the connections that use them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmoradb/storage/lsm.h"

namespace velmora {

// Built by the statement executor; the registry only holds it.
class ExecutionContext;

// Turns a freshly opened store into the context that serves its database.
// It runs under the registry's lock and must not call the registry.
using ContextFactory = std::function<std::shared_ptr<ExecutionContext>(const LSMTreePtr&)>;

struct DatabaseEntry {
  std::string name;
  LSMTreePtr lsm;  // shared with the context
  std::shared_ptr<ExecutionContext> ctx;
  int64_t activeConnections = 0;  // never below 0
};

// Names no database may have.
inline constexpr std::string_view reservedDbNames[] = {"system", "information_schema", "pg_catalog"};

// False for the empty name, a name holding "/" or "\", a NUL or another
// control byte (below 0x20, or 0x7F), a reserved name (letter case counts), a
// name beginning with "_", and "." and "..". No length limit.
bool isValidDbName(std::string_view name);

// Thread safety: every operation but isValidDbName holds one mutex for its
// whole run, store opening, context building, closing and directory removal
// included (the store's own locks are taken inside it). The mutex is not
// re-entrant. Stores of registered databases stay open until dropDatabase.
class DatabaseRegistry {
 public:
  DatabaseRegistry(std::string baseDir, std::string defaultDb, ContextFactory contextFactory = {});

  void setContextFactory(ContextFactory contextFactory);

  bool databaseExists(std::string_view name);
  // The entry of `name`, opening the store in baseDir/name (created when
  // missing) and building its context first when it is not registered yet.
  // ValueError "Invalid database name: <name>" or "Context factory not set.
  // Call setContextFactory first."; store and factory errors reach the caller
  // with nothing registered (a store opened before the factory failed is
  // closed again first).
  std::shared_ptr<DatabaseEntry> getOrCreateDatabase(std::string_view name);
  // Registers a store the host has already opened (with its context) under
  // `name`, for a database that lives outside baseDir, such as a host's
  // default database. ValueError for an invalid or already registered name.
  void addDatabase(std::string_view name, LSMTreePtr lsm, std::shared_ptr<ExecutionContext> ctx);
  // 0 for an unregistered name.
  int64_t getConnectionCount(std::string_view name);
  // Closes the store, removes the directory and unregisters the name; false
  // for an invalid or unregistered name. ValueError for the default database
  // and for a database with active connections.
  bool dropDatabase(std::string_view name);
  // nullptr when the name is not registered.
  std::shared_ptr<DatabaseEntry> getDatabaseInfo(std::string_view name);
  void incrementConnections(std::string_view name);
  void decrementConnections(std::string_view name);
  // Registered names in ascending byte order.
  std::vector<std::string> listDatabases();

  const std::string& baseDir() const { return baseDir_; }
  const std::string& defaultDb() const { return defaultDb_; }

 private:
  std::string pathOf(std::string_view name) const;

  std::unordered_map<std::string, std::shared_ptr<DatabaseEntry>> databases_;
  std::mutex lock_;
  const std::string defaultDb_;
  const std::string baseDir_;
  ContextFactory contextFactory_;
};

std::shared_ptr<DatabaseRegistry> newDatabaseRegistry(std::string baseDir, std::string defaultDb,
                                                      ContextFactory contextFactory = {});

}  // namespace velmora
