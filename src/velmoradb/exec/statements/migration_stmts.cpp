// Migration statements: each APPLY, UP and DOWN runs inside the store-wide
// migration lock, released on every way out; an UP script runs as one undoable
// unit, and one that failed leaving changes behind is recorded as failed.
#include "velmoradb/exec/statements/migration_stmts.h"

#include <chrono>
#include <string>
#include <vector>

#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/statements/migration_run.h"
#include "velmoradb/exec/write/migration_catalog.h"
#include "velmoradb/query/parser.h"

namespace velmora {

namespace {

// Holds the migration lock for one statement and gives it back however the
// statement ends, exceptions included.
class MigrationLockScope {
 public:
  // The constructor only tries for the lock: when it is not granted, the object still exists with
  // `held_` false, so every caller must test held() before touching the catalog and answer
  // kLockHeld otherwise.
  explicit MigrationLockScope(const ExecutionContextPtr& ctx) : ctx_(ctx), held_(acquireMigrationLock(ctx)) {}
  ~MigrationLockScope() {
    // Released only by the scope that got it. Without the test, a statement refused because
    // another one is migrating would free that other statement's lock on its way out.
    if (held_) releaseMigrationLock(ctx_);
  }
  // A copy would release the same lock a second time, so the scope cannot be copied.
  MigrationLockScope(const MigrationLockScope&) = delete;
  MigrationLockScope& operator=(const MigrationLockScope&) = delete;
  bool held() const { return held_; }

 private:
  ExecutionContextPtr ctx_;
  bool held_;
};

constexpr const char* kLockHeld = "Migration already in progress (lock held)";

// Migration writes go straight to the store while a transaction's row writes
// would roll back, leaving the migration marked applied: refused.
bool refusedInTransaction(const ExecutionContextPtr& ctx, const char* statement, ExecResult& out) {
  // Callers ask this before taking the lock, and return at once on true because `out` already
  // holds the refusal. On false `out` is left untouched.
  if (!ctx->currentTxn) return false;
  out = errResult(std::string("Cannot run ") + statement + " inside a transaction. Commit or rollback first.");
  return true;
}

// Wall-clock time in whole seconds since the epoch, stored as the time a migration was applied.
// Durations use the steady clock instead, which a change of the system time cannot bend.
int64_t wallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct TimedRun {
  ExecResult result;
  int64_t ms = 0;
};

// Runs an UP script, timed. A failure that left changes behind records the
// migration as failed.
TimedRun runUpTimed(const ExecutionContextPtr& ctx, const std::string& name, const std::string& script) {
  // Only the script is timed, not the catalog writes after it. The result is cut to whole
  // milliseconds, so a run of 1.9 ms is reported as 1.
  auto start = std::chrono::steady_clock::now();
  MigrationOutcome outcome = runMigrationScript(ctx, script);
  // The result is moved out here, so the message must be read from `run.result` from now on.
  // `failedStatement` and `keptChanges` are plain values and stay readable in `outcome`.
  TimedRun run{std::move(outcome.result), 0};
  run.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // A failure that was undone completely records nothing: the migration stays pending and can
  // simply be run again. If statement 2 is a DROP and statement 3 fails, the DROP stays, 3 is
  // recorded, and failedRefusal blocks further runs until MIGRATION DOWN clears it.
  if (!run.result.success && outcome.keptChanges)
    setMigrationFailure(ctx, name, outcome.failedStatement, run.result.message);
  return run;
}

// The refusal to run a migration recorded as failed again; empty when it is not.
std::string failedRefusal(const ExecutionContextPtr& ctx, const std::string& name) {
  MigrationFailure f = getMigrationFailure(ctx, name);
  if (!f.failed) return "";
  return "Migration '" + name + "' failed at statement " + std::to_string(f.statement) +
         " and left changes behind: roll it back with MIGRATION DOWN first";
}

// Called only after the script succeeded. The record is replaced as a whole, with the checksum of
// the script that really ran, and its final `false` clears the rolled-back mark an earlier DOWN
// may have left.
void recordApplied(const ExecutionContextPtr& ctx, const std::string& name, const std::string& up, int64_t ms) {
  setMigrationApplied(ctx, name, true);
  setMigrationRecord(ctx, MigrationRecord{name, computeChecksum(up), wallSeconds(), ctx->currentUser, ms, false});
}

}  // namespace

void executeCreateMigration(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  const std::string& name = stmt.cmName();
  const std::string& up = stmt.cmBody();
  const std::string& down = stmt.cmDownBody();
  // The body entry separates the scripts at the first "|DOWN|": an up script
  // holding it would read back cut short.
  if (up.find(kMigrationDownSeparator) != std::string::npos) {
    out = errResult("Migration '" + name + "' cannot be stored: its UP script contains |DOWN|");
    return;
  }
  std::string checksum = computeChecksum(up);
  // An up script "A" with a down script "B" is stored as "A|DOWN|B". Without a down script no
  // separator is written.
  std::string text = up;
  if (!down.empty()) text += std::string(kMigrationDownSeparator) + down;
  ctx->lsm->put(migrationBodyKey(name), text);
  // The existing record is read first so that storing a new body changes only name and checksum.
  // The time, user and duration of an earlier run survive.
  MigrationRecord record = getMigrationRecord(ctx, name);
  record.name = name;
  record.checksum = checksum;
  setMigrationRecord(ctx, record);
  out = okResult({}, {}, 0, "CREATE MIGRATION " + name + " (checksum: " + shortChecksum(checksum) + ")", {});
}

void executeApplyMigration(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  if (refusedInTransaction(ctx, "APPLY MIGRATION", out)) return;
  MigrationLockScope lock(ctx);
  if (!lock.held()) {
    out = errResult(kLockHeld);
    return;
  }
  const std::string& name = stmt.amName();
  // Applying twice is a success that runs nothing. This is asked before the body is read, so it
  // holds whatever the stored script now says.
  if (isMigrationApplied(ctx, name)) {
    out = okResult({}, {}, 0, "Migration '" + name + "' already applied", {});
    return;
  }
  MigrationBody body = getMigrationBody(ctx, name);
  if (!body.found) {
    out = errResult("Migration '" + name + "' not found");
    return;
  }
  if (std::string refusal = failedRefusal(ctx, name); !refusal.empty()) {
    out = errResult(refusal);
    return;
  }
  MigrationRecord stored = getMigrationRecord(ctx, name);
  std::string current = computeChecksum(body.up);
  // The body must still match the checksum recorded for it, else nothing runs. A record without a
  // checksum has nothing to compare with and passes.
  if (!stored.checksum.empty() && stored.checksum != current) {
    out = errResult("Migration '" + name + "' checksum mismatch! Stored: " + shortChecksum(stored.checksum) +
                    ", Expected: " + shortChecksum(current));
    return;
  }
  // An exception, such as a parsing error raised before the first statement, leaves from here
  // without marking anything applied; `lock` still gives the lock back.
  TimedRun run = runUpTimed(ctx, name, body.up);
  if (!run.result.success) {
    out = errResult("Migration '" + name + "' failed: " + run.result.message);
    return;
  }
  recordApplied(ctx, name, body.up, run.ms);
  out = okResult({}, {}, 0, "APPLY MIGRATION " + name + " in " + std::to_string(run.ms) + "ms", {});
}

void executeMigrationStatus(const ExecutionContextPtr& ctx, ExecResult& out) {
  std::vector<ValueRow> rows;
  for (const std::string& name : listMigrations(ctx)) {
    MigrationRecord r = getMigrationRecord(ctx, name);
    ValueRow row;
    setText(row, "name", name);
    MigrationFailure f = getMigrationFailure(ctx, name);
    std::string status = isMigrationApplied(ctx, name) ? "applied" : "pending";
    // A recorded failure outranks the applied flag, so the row shows the statement number and
    // message that call for a MIGRATION DOWN.
    if (f.failed) status = "failed at statement " + std::to_string(f.statement) + ": " + f.message;
    setText(row, "status", status);
    // Zero means no time was recorded and is shown as empty text rather than as a date in 1970.
    setText(row, "applied_at", r.appliedAt > 0 ? std::to_string(r.appliedAt) : "");
    setText(row, "applied_by", r.appliedBy);
    setText(row, "duration_ms", std::to_string(r.durationMs));
    setText(row, "checksum", r.checksum.empty() ? "" : shortChecksum(r.checksum));
    rows.push_back(std::move(row));
  }
  out = okResult(std::move(rows), {"name", "status", "applied_at", "applied_by", "duration_ms", "checksum"}, 0,
                 "Migration status", {});
}

void executeMigrationUp(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  if (refusedInTransaction(ctx, "MIGRATION UP", out)) return;
  MigrationLockScope lock(ctx);
  if (!lock.held()) {
    out = errResult(kLockHeld);
    return;
  }
  // Migrations recorded as failed are not applied and so stay in this list. The batch stops when
  // it reaches one instead of skipping it and running later scripts over its leftovers.
  std::vector<std::string> pending;
  for (const std::string& name : listMigrations(ctx))
    if (!isMigrationApplied(ctx, name)) pending.push_back(name);
  if (pending.empty()) {
    out = okResult({}, {}, 0, "No pending migrations", {});
    return;
  }
  // No count, or one that is not positive, means all pending migrations. The sign is tested before
  // the cast, which would turn -1 into a huge number. With five pending, UP 2 keeps the first two
  // in listMigrations order.
  if (stmt.muCount() > 0 && static_cast<uint64_t>(stmt.muCount()) < pending.size())
    pending.resize(static_cast<size_t>(stmt.muCount()));
  int64_t applied = 0;
  int64_t total = 0;
  // Each migration is recorded as soon as its script succeeds, so the batch is not one unit. If
  // the second of three fails, the first stays applied, the third never starts, and the message
  // counts 1 applied.
  for (const std::string& name : pending) {
    MigrationBody body = getMigrationBody(ctx, name);
    if (!body.found) {
      out = errResult("Migration '" + name + "' not found during batch apply");
      return;
    }
    if (std::string refusal = failedRefusal(ctx, name); !refusal.empty()) {
      out = errResult(refusal + " (" + std::to_string(applied) + " migrations applied before failure)");
      return;
    }
    TimedRun run = runUpTimed(ctx, name, body.up);
    if (!run.result.success) {
      out = errResult("Migration '" + name + "' failed: " + run.result.message + " (" + std::to_string(applied) +
                      " migrations applied before failure)");
      return;
    }
    recordApplied(ctx, name, body.up, run.ms);
    ++applied;
    total += run.ms;
  }
  out = okResult({}, {}, 0, "Applied " + std::to_string(applied) + " migrations in " + std::to_string(total) + "ms",
                 {});
}

void executeMigrationDown(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  if (refusedInTransaction(ctx, "MIGRATION DOWN", out)) return;
  MigrationLockScope lock(ctx);
  if (!lock.held()) {
    out = errResult(kLockHeld);
    return;
  }
  // A migration recorded as failed is rolled back like an applied one.
  std::vector<std::string> applied;
  for (const std::string& name : listMigrations(ctx))
    if (isMigrationApplied(ctx, name) || getMigrationFailure(ctx, name).failed) applied.push_back(name);
  if (applied.empty()) {
    out = okResult({}, {}, 0, "No applied migrations to rollback", {});
    return;
  }
  // Later migrations may build on earlier ones, so rollback goes backwards: for a, b, c and a
  // count of 2, c is undone first, then b.
  std::vector<std::string> order(applied.rbegin(), applied.rend());
  // Without a count one migration is rolled back: the safe reading.
  size_t count = stmt.mdCount() > 0 ? static_cast<size_t>(std::min<int64_t>(stmt.mdCount(), INT32_MAX)) : 1;
  if (count < order.size()) order.resize(count);
  int64_t done = 0;
  for (const std::string& name : order) {
    MigrationBody body = getMigrationBody(ctx, name);
    if (!body.found) {
      out = errResult("Migration '" + name + "' not found during rollback");
      return;
    }
    if (body.down.empty()) {
      out = errResult("Migration '" + name + "' has no DOWN script");
      return;
    }
    // On failure the marks below are not reached, so the migration stays in the list and the next
    // DOWN starts with it again. Those rolled back earlier in this loop stay rolled back.
    ExecResult r = executeMigrationSql(ctx, body.down);
    if (!r.success) {
      out = errResult("Rollback of '" + name + "' failed: " + r.message);
      return;
    }
    // Both marks must go. Either one would keep the migration in DOWN's list, and a remaining
    // failure would also make APPLY and UP refuse it.
    setMigrationApplied(ctx, name, false);
    clearMigrationFailure(ctx, name);
    // The record is updated, not replaced, so STATUS still shows when and by whom the migration
    // was last applied although it is pending again.
    MigrationRecord record = getMigrationRecord(ctx, name);
    record.name = name;
    record.rolledBack = true;
    setMigrationRecord(ctx, record);
    ++done;
  }
  out = okResult({}, {}, 0, "Rolled back " + std::to_string(done) + " migrations", {});
}

// Parses and reports without running or writing anything, which is why it needs neither the lock
// nor the check for an open transaction.
void executeMigrationDryRun(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  const std::string& name = stmt.mdrName();
  MigrationBody body = getMigrationBody(ctx, name);
  if (!body.found) {
    out = errResult("Migration '" + name + "' not found");
    return;
  }
  NodePtr list = parse(body.up);
  // Empty entries of the parsed list are dropped, so the count and the numbers from 1 in the
  // report cover real statements only.
  std::vector<NodePtr> stmts;
  if (list)
    for (const NodePtr& s : list->stmts())
      if (s) stmts.push_back(s);
  std::string report = "DRY RUN " + name + ":\n";
  report += "  Statements: " + std::to_string(stmts.size()) + "\n";
  for (size_t i = 0; i < stmts.size(); ++i)
    report += "  [" + std::to_string(i + 1) + "] " + std::string(toString(stmts[i]->kind)) + "\n";
  report += std::string("  DOWN script: ") + (body.down.empty() ? "no" : "yes") + "\n";
  report += "  Checksum: " + shortChecksum(computeChecksum(body.up)) + "\n";
  out = okResult({}, {}, 0, std::move(report), {});
}

}  // namespace velmora
