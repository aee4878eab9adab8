// EXPLAIN, RECOVER TO TIMESTAMP and CREATE TYPE.
#include "velmoradb/exec/statements/explain_recover.h"

#include <filesystem>
#include <mutex>
#include <string>

#include "velmoradb/exec/statements/catalog_copy.h"
#include "velmoradb/storage/wal.h"

namespace velmora {

namespace {

// The column of an indexed equality at the top of the WHERE, or empty.
std::string indexedEqualityColumn(const ExecutionContextPtr& ctx, const Node& select, const std::string& table) {
  const NodePtr& where = select.selWhere();
  if (table.empty() || !where) return {};
  const NodePtr& cond = where->whereExpr();
  if (!cond || cond->kind != NodeKind::nkBinOp || cond->binOp() != BinOpKind::bkEq) return {};
  const NodePtr& left = cond->binLeft();
  if (!left || left->kind != NodeKind::nkIdent) return {};
  if (!ctx->btreeIndexes.count(table + "." + left->identName())) return {};
  return left->identName();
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
  std::string column = indexedEqualityColumn(ctx, *inner, table);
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
