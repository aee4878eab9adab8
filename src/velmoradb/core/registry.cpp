// Database registry operations.
#include "velmoradb/core/registry.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "velmoradb/core/errors.h"
#include "velmoradb/core/logging.h"

namespace velmora {

namespace fs = std::filesystem;

// Keeps the open databases by name, each entry pairing a store with the execution context that
// works on it. A name becomes the last part of a directory path, so creating, adding and dropping
// check it first. One mutex guards the map, the connection counts and the factory, and it stays
// held while a store is opened or its directory removed, so other calls wait meanwhile. A factory
// must be set before getOrCreateDatabase is used, and a connection count above zero holds back a
// drop.
bool isValidDbName(std::string_view name) {
  if (name.empty()) return false;
  // Unsigned bytes matter here: where char is signed, bytes from 0x80 up would compare below 0x20
  // and names with UTF-8 letters would be refused.
  for (unsigned char c : name) {
    // Control bytes (NUL included) could cut a path short or hide in it.
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  for (std::string_view reserved : reservedDbNames)
    if (name == reserved) return false;
  if (name.front() == '_') return false;
  // Either name would lead pathOf to the base directory itself or its parent, which dropDatabase
  // would then remove with everything inside.
  return name != "." && name != "..";
}

DatabaseRegistry::DatabaseRegistry(std::string baseDir, std::string defaultDb, ContextFactory contextFactory)
    : defaultDb_(std::move(defaultDb)), baseDir_(std::move(baseDir)), contextFactory_(std::move(contextFactory)) {}

std::shared_ptr<DatabaseRegistry> newDatabaseRegistry(std::string baseDir, std::string defaultDb,
                                                      ContextFactory contextFactory) {
  return std::make_shared<DatabaseRegistry>(std::move(baseDir), std::move(defaultDb), std::move(contextFactory));
}

// Affects only databases created later; existing entries keep the context they have.
void DatabaseRegistry::setContextFactory(ContextFactory contextFactory) {
  std::lock_guard<std::mutex> guard(lock_);
  contextFactory_ = std::move(contextFactory);
}

std::string DatabaseRegistry::pathOf(std::string_view name) const {
  // Base directories "/data" and "/data/" both give "/data/sales" for "sales".
  std::string path = baseDir_;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Looks only at registered entries; a directory on disk that nobody opened does not count.
bool DatabaseRegistry::databaseExists(std::string_view name) {
  std::lock_guard<std::mutex> guard(lock_);
  return databases_.count(std::string(name)) != 0;
}

std::shared_ptr<DatabaseEntry> DatabaseRegistry::getOrCreateDatabase(std::string_view name) {
  if (!isValidDbName(name)) throw ValueError("Invalid database name: " + std::string(name));
  // Lookup and creation share one hold of the lock, so two callers asking for the same new name
  // get one entry, not two stores over one directory.
  std::lock_guard<std::mutex> guard(lock_);
  if (!contextFactory_) throw ValueError("Context factory not set. Call setContextFactory first.");
  auto it = databases_.find(std::string(name));
  if (it != databases_.end()) return it->second;

  const std::string path = pathOf(name);
  info("Creating database '" + std::string(name) + "' at " + path);
  LSMTreePtr lsm = newLSMTree(path, kDefaultMemtableSize);
  std::shared_ptr<ExecutionContext> ctx;
  try {
    ctx = contextFactory_(lsm);
  } catch (...) {
    // Close the store before the error goes on, so a retry never opens a
    // second writer over the same log. The factory's error is the one to report.
    try {
      lsm->close();
    } catch (...) {
    }
    throw;
  }
  auto entry = std::make_shared<DatabaseEntry>();
  entry->name = std::string(name);
  entry->lsm = std::move(lsm);
  entry->ctx = std::move(ctx);
  // Registered only once store and context both exist, so a failure above leaves no half-built
  // entry and the next call starts anew.
  databases_.emplace(entry->name, entry);
  return entry;
}

// Takes a store and context the caller already built, so no factory is needed. A name already
// present is an error here, whereas getOrCreateDatabase returns its entry.
void DatabaseRegistry::addDatabase(std::string_view name, LSMTreePtr lsm, std::shared_ptr<ExecutionContext> ctx) {
  if (!isValidDbName(name)) throw ValueError("Invalid database name: " + std::string(name));
  std::lock_guard<std::mutex> guard(lock_);
  if (databases_.count(std::string(name))) throw ValueError("Database already exists: " + std::string(name));
  auto entry = std::make_shared<DatabaseEntry>();
  entry->name = std::string(name);
  entry->lsm = std::move(lsm);
  entry->ctx = std::move(ctx);
  databases_.emplace(entry->name, std::move(entry));
}

int64_t DatabaseRegistry::getConnectionCount(std::string_view name) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = databases_.find(std::string(name));
  // An unknown name and an unused database both give 0.
  return it == databases_.end() ? 0 : it->second->activeConnections;
}

bool DatabaseRegistry::dropDatabase(std::string_view name) {
  if (!isValidDbName(name)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  auto it = databases_.find(std::string(name));
  if (it == databases_.end()) return false;
  // Comes after the lookup, so a default database that is not registered gives false rather than
  // this error.
  if (name == defaultDb_) throw ValueError("Cannot drop the default database");
  const DatabaseEntry& entry = *it->second;
  // incrementConnections needs the same lock, so the count cannot rise between this test and the
  // erase.
  if (entry.activeConnections > 0)
    throw ValueError("Cannot drop database '" + std::string(name) + "': " +
                     std::to_string(entry.activeConnections) + " active connections");
  entry.lsm->close();
  const std::string path = pathOf(name);
  std::error_code ec;
  // Looks at a symbolic link itself, not its target; remove_all likewise deletes the link and
  // leaves the target alone.
  const bool exists = fs::exists(fs::symlink_status(path, ec));
  if (ec) throw IOError("Cannot remove database directory '" + path + "': " + ec.message());
  if (exists) {
    fs::remove_all(path, ec);
    if (ec) throw IOError("Cannot remove database directory '" + path + "': " + ec.message());
  }
  databases_.erase(it);
  return true;
}

std::shared_ptr<DatabaseEntry> DatabaseRegistry::getDatabaseInfo(std::string_view name) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = databases_.find(std::string(name));
  // The entry is shared, so a caller may still hold it after the database has been dropped.
  return it == databases_.end() ? nullptr : it->second;
}

void DatabaseRegistry::incrementConnections(std::string_view name) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = databases_.find(std::string(name));
  if (it == databases_.end()) return;
  int64_t& count = it->second->activeConnections;
  int64_t next = 0;
  // The sum goes into a separate variable, so the stored count is unchanged when this throws.
  if (__builtin_add_overflow(count, int64_t{1}, &next))
    throw ValueError("Connection count overflow for database '" + std::string(name) + "'");
  count = next;
}

void DatabaseRegistry::decrementConnections(std::string_view name) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = databases_.find(std::string(name));
  // A surplus call stops at 0; a negative count would hide later connections from the drop test.
  if (it != databases_.end() && it->second->activeConnections > 0) --it->second->activeConnections;
}

std::vector<std::string> DatabaseRegistry::listDatabases() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> names;
  names.reserve(databases_.size());
  for (const auto& [name, entry] : databases_) names.push_back(name);
  // Order is by byte value, so "Zoo" comes before "apple".
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace velmora
