// Index undo records and write routing.
#include "velmoradb/exec/write/txn_view.h"

#include <algorithm>

#include "velmoradb/exec/eval/guarded_run.h"
#include "velmoradb/exec/write/row_insert.h"

namespace velmora {

namespace {

// Why the manager refused a write: `wasActive` is the state before the call.
[[noreturn]] void refuse(const Transaction& txn, bool wasActive, const std::string& key) {
  std::string why;
  // The earlier state is tested first, since isActive() is false in both of the first two cases.
  // Only a transaction that was active before the call and is not after it counts as a deadlock
  // victim.
  if (!wasActive) {
    why = "the transaction is no longer active (ended by its age limit or as a deadlock victim); ROLLBACK it";
  } else if (!txn.isActive()) {
    why = "deadlock: the transaction was chosen as the victim and aborted; ROLLBACK it";
  } else {
    why = "write conflict: another transaction changed the row first";
  }
  throw WriteRefusedError("Write of row '" + key + "' refused: " + why);
}

}  // namespace

// Outside a transaction the undo step is dropped, as there is no rollback to run it.
void noteIndexUndo(const ExecutionContextPtr& ctx, std::function<void()> undo) {
  if (openTransaction(*ctx)) ctx->indexUndo.push_back(std::move(undo));
}

// Pending removals are simply forgotten, because their entries never left the index. The undo
// steps run newest first: entries made as A, B are undone as B, A.
void undoIndexChanges(ExecutionContext& ctx) {
  ctx.indexRemovals.clear();
  std::vector<std::function<void()>> undo;
  undo.swap(ctx.indexUndo);
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) (*it)();
}

// The counterpart of undoIndexChanges: the undo steps are dropped and the postponed removals now
// reach the indexes.
void keepIndexChanges(ExecutionContext& ctx) {
  ctx.indexUndo.clear();
  std::vector<ExecutionContext::IndexEntryRemoval> removals;
  removals.swap(ctx.indexRemovals);
  for (const auto& r : removals) r.index->remove(r.key, r.ref);
}

// Inside a transaction the entry stays in the index until keepIndexChanges, so lookups there need
// liveIndexEntries to leave it out.
void removeIndexEntry(const ExecutionContextPtr& ctx, const BTreeIndexPtr& index,
                      const std::string& key, const RowRef& ref) {
  if (openTransaction(*ctx)) {
    ctx->indexRemovals.push_back({index, key, ref});
  } else {
    index->remove(key, ref);
  }
}

std::vector<RowRef> liveIndexEntries(const ExecutionContext& ctx, const BTreeIndexPtr& index,
                                     const std::string& key) {
  std::vector<RowRef> refs = index->get(key);
  if (ctx.indexRemovals.empty()) return refs;
  // An entry filed twice (taken out, then filed again by the transaction)
  // stays once for each time it was filed beyond its removals.
  for (const auto& r : ctx.indexRemovals) {
    if (r.index != index || r.key != key) continue;
    // Each noted removal erases at most one match: refs r1, r1, r2 with one removal of r1 leave
    // r1, r2.
    auto it = std::find_if(refs.begin(), refs.end(),
                           [&](const RowRef& x) { return x.rowKey() == r.ref.rowKey(); });
    if (it != refs.end()) refs.erase(it);
  }
  return refs;
}

void writeRowEntry(const ExecutionContextPtr& ctx, const std::string& key, const std::string& text,
                   std::vector<KeyValue>& writes, bool report) {
  refuseWhenGuarded(ctx, "A row write");
  // A transaction that has ended but is still attached is refused here and does not fall through
  // to the store.
  if (const auto& txn = ctx->currentTxn) {
    // The state is taken before the call because the write itself can end the transaction, and
    // refuse needs to tell the two cases apart.
    bool wasActive = txn->isActive();
    if (!wasActive || !ctx->txnManager->write(txn, key, text)) refuse(*txn, wasActive, key);
    return;
  }
  ctx->lsm->put(key, text);
  // Reported only after the store took the row, so a put that throws adds nothing to `writes`.
  if (report) writes.emplace_back(key, text);
}

void deleteRowEntry(const ExecutionContextPtr& ctx, const std::string& key,
                    std::vector<KeyValue>& writes, bool report) {
  refuseWhenGuarded(ctx, "A row write");
  if (const auto& txn = ctx->currentTxn) {
    bool wasActive = txn->isActive();
    if (!wasActive || !ctx->txnManager->remove(txn, key)) refuse(*txn, wasActive, key);
    return;
  }
  ctx->lsm->del(key);
  // A deletion is reported as the key with an empty text.
  if (report) writes.emplace_back(key, std::string());
}

}  // namespace velmora
