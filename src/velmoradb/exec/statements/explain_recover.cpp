// EXPLAIN, RECOVER TO TIMESTAMP and CREATE TYPE.
#include "velmoradb/exec/statements/explain_recover.h"

#include <filesystem>
#include <mutex>
#include <string>

#include "velmoradb/core/errors.h"
#include "velmoradb/exec/operators/index_path.h"
#include "velmoradb/plan/lower_select.h"
#include "velmoradb/exec/statements/catalog_copy.h"
#include "velmoradb/storage/wal.h"

namespace velmora {

namespace {

// The columns of the index the SELECT's rows would come from ("a" or
// "a, b"), or empty for a scan: the choice the SELECT itself makes.
std::string indexColumns(const ExecutionContextPtr& ctx, const NodePtr& select, const std::string& table) {
  std::string key = indexPathKey(ctx, *select);
  if (key.empty() || key.size() <= table.size() + 1) return {};
  // The SELECT takes the path only when its plan has the one scan of the
  // table to point at the candidates.
  try {
    if (!redirectTableScan(lowerSelect(select), table, kIndexCandidatesName)) return {};
  } catch (const VelmoraError&) {
    return {};  // a SELECT that cannot be planned would fail, not scan
  }
  std::string cols;
  for (char c : key.substr(table.size() + 1)) {
    if (c == '.')
      cols += ", ";
    else
      cols += c;
  }
  return cols;
}

}  // namespace

void executeExplain(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  const NodePtr& inner = stmt.expStmt();
  if (!inner || inner->kind != NodeKind::nkSelect) {
    out = okResult({}, {}, 0, "EXPLAIN", {});
    return;
  }
  std::string plan = "EXPLAIN ";
  std::string table;
  const NodePtr& from = inner->selFrom();
  if (from && from->kind == NodeKind::nkFrom) {
    table = from->fromTable();
    plan += "SELECT on " + table;
  }
  std::string column = indexColumns(ctx, inner, table);
  if (!column.empty())
    plan += " (using B-Tree index on " + column + ")";
  else
    plan += " (full table scan)";
  out = okResult({}, {}, 0, std::move(plan), {});
}

void executeRecover(const ExecutionContextPtr& ctx, ExecResult& out) {
  // The dispatcher has refused a current user who is not a superuser.
  std::lock_guard<std::recursive_mutex> guard(*ctx->schemaLock);
  const std::string path = (std::filesystem::path(ctx->lsm->dir()) / "wal.log").string();
  int64_t applied = 0;
  for (const WalEntry& e : readEntries(path)) {
    switch (e.kind) {
      case WalEntryKind::walPut:
        ctx->lsm->put(e.key, e.value);
        ++applied;
        break;
      case WalEntryKind::walDelete:
        ctx->lsm->del(e.key);
        ++applied;
        break;
      case WalEntryKind::walBatchPart:
      case WalEntryKind::walBatch:
        // One atomic batch of the log: each of its writes counts as one.
        for (const auto& [key, value] : decodeWalBatch(e.value, path)) {
          if (value)
            ctx->lsm->put(key, *value);
          else
            ctx->lsm->del(key);
          ++applied;
        }
        break;
      default: break;  // commit records and marks carry no write
    }
  }
  rebuildCatalog(ctx);
  out = okResult({}, {}, 0, "RECOVERED " + std::to_string(applied) + " entries from WAL", {});
}

void executeCreateType(ExecResult& out) { out = okResult({}, {}, 0, "", {}); }

}  // namespace velmora
