// The migration catalog kept in a database's own store: per migration its
// body (an up script and an optional down script), a bookkeeping record and
// an applied marker, and one lock entry for the whole store.
//
// Keys: "_schema:migration:<name>" (body: up script, then "|DOWN|" and the
// down script when there is one), "_schema:migrations:record:<name>" (record
// text), "_schema:migrations:applied:<name>" ("applied"), and
// "_schema:migrations:_lock" ("locked"), and
// "_schema:migrations:failed:<name>" (the number of the statement that
// failed, "|" and its message) for a migration whose failed UP script left
// changes behind. They are written straight to the
// store, never into a transaction's write set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmoradb/exec/context.h"

namespace velmora {

struct MigrationRecord {
  std::string name;
  std::string checksum;  // SHA-256 of the up script, 64 lower-case hex digits; empty when none stored
  int64_t appliedAt = 0;  // wall-clock Unix seconds of the last application; 0 when never applied
  std::string appliedBy;  // the current user then (empty for the default user)
  int64_t durationMs = 0;  // how long the last application ran
  bool rolledBack = false;
};

struct MigrationBody {
  bool found = false;
  std::string up;
  std::string down;
};

inline constexpr std::string_view kMigrationBodyPrefix = "_schema:migration:";
inline constexpr std::string_view kMigrationDownSeparator = "|DOWN|";

std::string migrationBodyKey(std::string_view name);
std::string migrationRecordKey(std::string_view name);
std::string migrationAppliedKey(std::string_view name);
std::string migrationLockKey();

// SHA-256 of the text's bytes as 64 lower-case hexadecimal digits.
std::string computeChecksum(std::string_view text);
// The first 16 characters of a checksum (all of it when shorter).
std::string shortChecksum(const std::string& checksum);

// The record text: six fields joined by "|" (name, checksum, appliedAt,
// appliedBy, durationMs, "true"/"false"); "|" and "\" inside the name and the
// user are escaped with a backslash so that every record reads back exactly.
std::string migrationRecordText(const MigrationRecord& record);
// The record of `name`; a missing record, or one of fewer than five fields,
// reads as a record holding only the name. ValueError when the time or the
// duration is not a decimal integer.
MigrationRecord getMigrationRecord(const ExecutionContextPtr& ctx, const std::string& name);
void setMigrationRecord(const ExecutionContextPtr& ctx, const MigrationRecord& record);

// The store-wide migration lock. Taking it tests and sets the lock entry
// under one process-wide mutex, so two runs in this process never both hold
// it; a lock entry that no run of this process holds was left by a process
// that ended while migrating, and clearStaleMigrationLock removes it.
bool acquireMigrationLock(const ExecutionContextPtr& ctx);
void releaseMigrationLock(const ExecutionContextPtr& ctx);
void clearStaleMigrationLock(const ExecutionContextPtr& ctx);

bool isMigrationApplied(const ExecutionContextPtr& ctx, const std::string& name);
void setMigrationApplied(const ExecutionContextPtr& ctx, const std::string& name, bool applied);
// A migration recorded as failed: the number (from 1) of the statement that
// failed and its message. `failed` is false when none is recorded.
struct MigrationFailure {
  bool failed = false;
  int64_t statement = 0;
  std::string message;
};
std::string migrationFailedKey(std::string_view name);
MigrationFailure getMigrationFailure(const ExecutionContextPtr& ctx, const std::string& name);
void setMigrationFailure(const ExecutionContextPtr& ctx, const std::string& name, int64_t statement,
                         const std::string& message);
void clearMigrationFailure(const ExecutionContextPtr& ctx, const std::string& name);

MigrationBody getMigrationBody(const ExecutionContextPtr& ctx, const std::string& name);
// Every stored migration's name once, ascending by bytes, read through the
// whole store (memtables and tables alike). Body keys holding ":applied:",
// ":record:" or ":_lock" anywhere are not migrations and are left out.
std::vector<std::string> listMigrations(const ExecutionContextPtr& ctx);

// Runs every statement of the script in order, each as executeQuery runs a
// statement, and stops at the first that fails; the answer is that failure
// or the last statement's result. A script without statements answers
// success with "Empty migration body". Lexing and parsing errors are raised.
ExecResult executeMigrationSql(const ExecutionContextPtr& ctx, const std::string& script);

}  // namespace velmora
