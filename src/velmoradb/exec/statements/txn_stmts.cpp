// Transaction statements.
#include "velmoradb/exec/statements/txn_stmts.h"

#include <optional>
#include <set>

#include "velmoradb/exec/write/graph_sync.h"
#include "velmoradb/exec/write/txn_view.h"

namespace velmora {

namespace {

// Writes the transaction's write set to the store and commits it in the
// manager; answers the written pairs (a deletion with an empty value).
std::vector<KeyValue> commitWriteSet(const ExecutionContextPtr& ctx, const std::shared_ptr<Transaction>& txn) {
  std::vector<KeyValue> pairs;
  std::vector<std::pair<std::string, std::optional<std::string>>> batch;
  pairs.reserve(txn->writeSet.size());
  batch.reserve(txn->writeSet.size());
  for (const auto& [key, version] : txn->writeSet) {
    if (!version) continue;
    if (version->deleted) {
      batch.emplace_back(key, std::nullopt);
      pairs.emplace_back(key, std::string());
    } else {
      batch.emplace_back(key, version->value);
      pairs.emplace_back(key, version->value);
    }
  }
  // One logged batch: after a crash the store holds all of it or none.
  if (!batch.empty()) ctx->lsm->writeBatch(batch);
  ctx->txnManager->commit(txn);
  keepIndexChanges(*ctx);
  return pairs;
}

}  // namespace

void executeBegin(const ExecutionContextPtr& ctx, ExecResult& out) {
  std::vector<KeyValue> writes;
  if (auto open = openTransaction(*ctx)) {
    writes = commitWriteSet(ctx, open);
  } else if (ctx->currentTxn) {
    // Ended by the manager: its writes never reach the store.
    undoIndexChanges(*ctx);
    std::set<std::string> graphs = graphsOfKeys(*ctx, ctx->currentTxn->writeSet.begin(), ctx->currentTxn->writeSet.end());
    ctx->currentTxn = nullptr;
    refillGraphs(ctx, graphs);
  }
  ctx->currentTxn = ctx->txnManager->beginTxn(0);
  out = okResult({}, {}, 0, "Transaction started", std::move(writes));
}

void executeCommit(const ExecutionContextPtr& ctx, ExecResult& out) {
  auto open = openTransaction(*ctx);
  if (!open) {
    out = errResult("No active transaction to commit");
    return;
  }
  std::vector<KeyValue> writes = commitWriteSet(ctx, open);
  ctx->currentTxn = nullptr;
  out = okResult({}, {}, 0, "Transaction committed", std::move(writes));
}

void executeRollback(const ExecutionContextPtr& ctx, ExecResult& out) {
  if (!ctx->currentTxn) {
    out = errResult("No active transaction to rollback");
    return;
  }
  // The graphs fed from the transaction's mirror rows are built again from
  // the store once the writes are dropped.
  std::set<std::string> graphs = graphsOfKeys(*ctx, ctx->currentTxn->writeSet.begin(), ctx->currentTxn->writeSet.end());
  ctx->txnManager->abortTxn(ctx->currentTxn);
  undoIndexChanges(*ctx);
  ctx->currentTxn = nullptr;
  refillGraphs(ctx, graphs);
  out = okResult({}, {}, 0, "Transaction rolled back", {});
}

}  // namespace velmora
