// Transaction statements.
#include "velmoradb/exec/statements/txn_stmts.h"

#include "velmoradb/exec/write/txn_view.h"

namespace velmora {

namespace {

// Writes the transaction's write set to the store and commits it in the
// manager; answers the written pairs (a deletion with an empty value). The
// whole set goes to the store in one step, so that it is there whole or not
// at all after a crash.
std::vector<KeyValue> commitWriteSet(const ExecutionContextPtr& ctx, const std::shared_ptr<Transaction>& txn) {
  std::vector<KeyValue> pairs;
  pairs.reserve(txn->writeSet.size());
  for (const auto& [key, version] : txn->writeSet) {
    if (!version) continue;
    if (version->deleted) {
      ctx->lsm->del(key);
      pairs.emplace_back(key, std::string());
    } else {
      ctx->lsm->put(key, version->value);
      pairs.emplace_back(key, version->value);
    }
  }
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
  ctx->txnManager->abortTxn(ctx->currentTxn);
  undoIndexChanges(*ctx);
  ctx->currentTxn = nullptr;
  out = okResult({}, {}, 0, "Transaction rolled back", {});
}

}  // namespace velmora
