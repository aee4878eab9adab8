// The migration catalog's store entries, record text, checksum, lock and body runner.
#include "velmoradb/exec/write/migration_catalog.h"

#include <openssl/sha.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "velmoradb/core/errors.h"
#include "velmoradb/exec/execute.h"
#include "velmoradb/query/parser.h"

namespace velmora {

namespace {

// Guards the lock entries' test-and-set and the set of stores whose lock a
// run of this process holds.
std::mutex& lockMutex() {
  static std::mutex m;
  return m;
}
// Read and changed only under lockMutex. Stores are told apart by address, and the set starts
// empty in each process, which is what lets a leftover lock entry be recognised.
std::set<const LSMTree*>& heldLocks() {
  static std::set<const LSMTree*> held;
  return held;
}

// The name a|b becomes a\|b, and a backslash is doubled, so splitRecord can tell data from
// separators.
void appendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '|' || c == '\\') out += '\\';
    out += c;
  }
}

// The fields of a record text, split at every "|" not escaped by a backslash.
std::vector<std::string> splitRecord(std::string_view text) {
  // Starting with one empty field makes empty text one field and keeps empty fields: a||b gives a,
  // an empty text and b.
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A backslash takes the next character literally, whatever it is. One at the very end has
    // nothing to escape and is kept as itself.
    if (c == '\\' && i + 1 < text.size()) {
      parts.back() += text[++i];
    } else if (c == '|') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// Takes an optional minus and digits only; empty text, a lone minus, a plus sign or a space raises
// ValueError.
int64_t readDecimal(const std::string& text) {
  size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
  if (i == text.size()) throw ValueError("invalid integer: " + text);
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') throw ValueError("invalid integer: " + text);
    // The magnitude is built before the sign is applied, so it must itself fit in int64_t: at most
    // 9223372036854775807 either way.
    if (__builtin_mul_overflow(v, int64_t{10}, &v) || __builtin_add_overflow(v, int64_t{c - '0'}, &v))
      throw ValueError("Parsed integer outside of valid range");
  }
  return text[0] == '-' ? -v : v;
}

}  // namespace

std::string migrationBodyKey(std::string_view name) { return std::string(kMigrationBodyPrefix) + std::string(name); }
// The plural "migrations:" keeps these keys out of a scan for kMigrationBodyPrefix, which has a
// colon where they have an "s".
std::string migrationRecordKey(std::string_view name) { return "_schema:migrations:record:" + std::string(name); }
std::string migrationAppliedKey(std::string_view name) { return "_schema:migrations:applied:" + std::string(name); }
std::string migrationLockKey() { return "_schema:migrations:_lock"; }
std::string migrationFailedKey(std::string_view name) { return "_schema:migrations:failed:" + std::string(name); }

std::string computeChecksum(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  // The high four bits come first: byte 167 gives 167 >> 4 = 10, "a", then 167 & 15 = 7, "7".
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string shortChecksum(const std::string& checksum) { return checksum.substr(0, 16); }

// Only the name and the user are escaped; the checksum goes in as it is and so must hold no bar.
// Name a|b, checksum c1, time 100, no user, duration 5 and not rolled back give
// a\|b|c1|100||5|false.
std::string migrationRecordText(const MigrationRecord& r) {
  std::string out;
  appendEscaped(out, r.name);
  out += '|' + r.checksum + '|' + std::to_string(r.appliedAt) + '|';
  appendEscaped(out, r.appliedBy);
  out += '|' + std::to_string(r.durationMs) + '|' + (r.rolledBack ? "true" : "false");
  return out;
}

MigrationRecord getMigrationRecord(const ExecutionContextPtr& ctx, const std::string& name) {
  MigrationRecord r;
  r.name = name;
  auto [found, text] = ctx->lsm->get(migrationRecordKey(name));
  if (!found) return r;
  std::vector<std::string> parts = splitRecord(text);
  // Five fields are enough; without the sixth the record reads as not rolled back.
  if (parts.size() < 5) return r;
  r.name = parts[0];
  r.checksum = parts[1];
  r.appliedAt = readDecimal(parts[2]);
  r.appliedBy = parts[3];
  r.durationMs = readDecimal(parts[4]);
  r.rolledBack = parts.size() > 5 && parts[5] == "true";
  return r;
}

void setMigrationRecord(const ExecutionContextPtr& ctx, const MigrationRecord& record) {
  ctx->lsm->put(migrationRecordKey(record.name), migrationRecordText(record));
}

bool acquireMigrationLock(const ExecutionContextPtr& ctx) {
  std::lock_guard<std::mutex> guard(lockMutex());
  // The test and the put stay under one mutex, otherwise two threads could both see no entry and
  // both take the lock. An entry left by an ended process also answers false until
  // clearStaleMigrationLock removes it.
  if (ctx->lsm->get(migrationLockKey()).first) return false;
  ctx->lsm->put(migrationLockKey(), "locked");
  heldLocks().insert(ctx->lsm.get());
  return true;
}

// Deletes the entry without asking who set it, so only a run whose acquireMigrationLock returned
// true may call this.
void releaseMigrationLock(const ExecutionContextPtr& ctx) {
  std::lock_guard<std::mutex> guard(lockMutex());
  heldLocks().erase(ctx->lsm.get());
  ctx->lsm->del(migrationLockKey());
}

void clearStaleMigrationLock(const ExecutionContextPtr& ctx) {
  std::lock_guard<std::mutex> guard(lockMutex());
  // A store in the held set has a live run in this process, so its entry must stay.
  if (heldLocks().count(ctx->lsm.get())) return;
  if (ctx->lsm->get(migrationLockKey()).first) ctx->lsm->del(migrationLockKey());
}

bool isMigrationApplied(const ExecutionContextPtr& ctx, const std::string& name) {
  return ctx->lsm->get(migrationAppliedKey(name)).first;
}

// isMigrationApplied tests only that the key exists, so unmarking has to delete the entry rather
// than store another text.
void setMigrationApplied(const ExecutionContextPtr& ctx, const std::string& name, bool applied) {
  if (applied)
    ctx->lsm->put(migrationAppliedKey(name), "applied");
  else
    ctx->lsm->del(migrationAppliedKey(name));
}

MigrationFailure getMigrationFailure(const ExecutionContextPtr& ctx, const std::string& name) {
  MigrationFailure f;
  auto [found, text] = ctx->lsm->get(migrationFailedKey(name));
  if (!found) return f;
  f.failed = true;
  // Only the first bar separates, so the message may hold bars unescaped: "3|bad | token" reads as
  // statement 3 and "bad | token". Without a bar the whole text must be the number.
  size_t bar = text.find('|');
  f.statement = readDecimal(text.substr(0, bar));
  if (bar != std::string::npos) f.message = text.substr(bar + 1);
  return f;
}

void setMigrationFailure(const ExecutionContextPtr& ctx, const std::string& name, int64_t statement,
                         const std::string& message) {
  ctx->lsm->put(migrationFailedKey(name), std::to_string(statement) + "|" + message);
}

void clearMigrationFailure(const ExecutionContextPtr& ctx, const std::string& name) {
  ctx->lsm->del(migrationFailedKey(name));
}

MigrationBody getMigrationBody(const ExecutionContextPtr& ctx, const std::string& name) {
  MigrationBody body;
  auto [found, text] = ctx->lsm->get(migrationBodyKey(name));
  if (!found) return body;
  body.found = true;
  // The first separator splits the body, so an up script cannot contain that text itself. For
  // "A|DOWN|B" it is found at 1, and the down script starts at 1 + 6 = 7. Without a separator down
  // stays empty.
  size_t sep = text.find(kMigrationDownSeparator);
  if (sep == std::string::npos) {
    body.up = std::move(text);
  } else {
    body.up = text.substr(0, sep);
    body.down = text.substr(sep + kMigrationDownSeparator.size());
  }
  return body;
}

std::vector<std::string> listMigrations(const ExecutionContextPtr& ctx) {
  std::vector<std::string> names;
  for (const auto& kv : ctx->lsm->scanPrefix(kMigrationBodyPrefix)) {
    // The markers are looked for in the whole key, so a name that begins
    // with "applied:", "record:" or "_lock" is left out as well.
    std::string_view key = kv.first;
    if (key.find(":applied:") != std::string_view::npos || key.find(":record:") != std::string_view::npos ||
        key.find(":_lock") != std::string_view::npos)
      continue;
    names.emplace_back(key.substr(kMigrationBodyPrefix.size()));
  }
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

ExecResult executeMigrationSql(const ExecutionContextPtr& ctx, const std::string& script) {
  // The whole script is parsed before anything runs, so a syntax error in a late statement is
  // raised with no statement executed.
  NodePtr list = parse(script);
  // A list of nothing but null entries counts as empty too, so past this point at least one
  // statement runs and sets last.
  if (!list || list->stmts().empty() ||
      std::all_of(list->stmts().begin(), list->stmts().end(), [](const NodePtr& s) { return !s; }))
    return okResult({}, {}, 0, "Empty migration body", {});
  ExecResult last;
  for (const NodePtr& stmt : list->stmts()) {
    if (!stmt) continue;
    // Each statement is wrapped in a list of its own, so its result can be checked before the next
    // one starts. Nothing here undoes the statements that ran before a failing one.
    NodePtr one = newNode(NodeKind::nkStatementList);
    one->stmts().push_back(stmt);
    last = executeQuery(ctx, one);
    if (!last.success) break;
  }
  return last;
}

}  // namespace velmora
