// Read-your-writes over the store, index undo records and write routing.
#include "velmoradb/exec/write/txn_view.h"

#include <unordered_set>

#include "velmoradb/exec/eval/guarded_run.h"
#include "velmoradb/exec/write/row_insert.h"

namespace velmora {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Why the manager refused a write: `wasActive` is the state before the call.
[[noreturn]] void refuse(const Transaction& txn, bool wasActive, const std::string& key) {
  std::string why;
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

std::shared_ptr<Transaction> openTransaction(const ExecutionContext& ctx) {
  const auto& txn = ctx.currentTxn;
  return txn && txn->isActive() ? txn : nullptr;
}

std::pair<bool, std::string> readEntry(const ExecutionContext& ctx, std::string_view key) {
  if (ctx.guarded) return {false, std::string()};  // a guarded check computes no rows
  if (auto txn = openTransaction(ctx)) {
    auto it = txn->writeSet.find(key);
    if (it != txn->writeSet.end() && it->second) {
      if (it->second->deleted) return {false, std::string()};
      return {true, it->second->value};
    }
  }
  return ctx.lsm->get(key);
}

std::vector<bool> entriesExist(const ExecutionContext& ctx,
                               const std::vector<std::string_view>& keys) {
  if (ctx.guarded)
    return std::vector<bool>(keys.size(), false);  // a guarded check computes no rows
  std::vector<bool> found = ctx.lsm->containsKeys(keys);
  if (auto txn = openTransaction(ctx)) {
    for (size_t i = 0; i < keys.size(); ++i) {
      auto it = txn->writeSet.find(keys[i]);
      if (it != txn->writeSet.end() && it->second) found[i] = !it->second->deleted;
    }
  }
  return found;
}

bool visitEntries(const ExecutionContextPtr& ctx, std::string_view prefix,
                  const std::function<bool(std::string_view key, std::string_view value)>& visit) {
  if (ctx->guarded) return true;  // a guarded check computes no rows
  auto txn = openTransaction(*ctx);
  if (!txn) return ctx->lsm->visitPrefixInOrder(prefix, visit);
  auto first = txn->writeSet.lower_bound(prefix);
  if (first == txn->writeSet.end() || !startsWith(first->first, prefix)) return ctx->lsm->visitPrefixInOrder(prefix, visit);
  // The stored entries the transaction rewrote or deleted give way to its own.
  std::unordered_set<std::string_view> pending;
  for (auto it = first; it != txn->writeSet.end() && startsWith(it->first, prefix); ++it)
    pending.insert(it->first);
  if (!ctx->lsm->visitPrefixInOrder(prefix, [&](std::string_view k, std::string_view v) {
        return pending.count(k) != 0 || visit(k, v);
      }))
    return false;
  for (auto it = first; it != txn->writeSet.end() && startsWith(it->first, prefix); ++it) {
    if (it->second && !it->second->deleted && !visit(it->first, it->second->value)) return false;
  }
  return true;
}

std::vector<KeyValue> scanEntries(const ExecutionContextPtr& ctx, std::string_view prefix) {
  std::vector<KeyValue> out;
  visitEntries(ctx, prefix, [&](std::string_view k, std::string_view v) {
    out.emplace_back(std::string(k), std::string(v));
    return true;
  });
  return out;
}

void noteIndexUndo(const ExecutionContextPtr& ctx, std::function<void()> undo) {
  if (openTransaction(*ctx)) ctx->indexUndo.push_back(std::move(undo));
}

void undoIndexChanges(ExecutionContext& ctx) {
  std::vector<std::function<void()>> undo;
  undo.swap(ctx.indexUndo);
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) (*it)();
}

void keepIndexChanges(ExecutionContext& ctx) { ctx.indexUndo.clear(); }

void writeRowEntry(const ExecutionContextPtr& ctx, const std::string& key, const std::string& text,
                   std::vector<KeyValue>& writes, bool report) {
  refuseWhenGuarded(ctx, "A row write");
  if (const auto& txn = ctx->currentTxn) {
    bool wasActive = txn->isActive();
    if (!wasActive || !ctx->txnManager->write(txn, key, text)) refuse(*txn, wasActive, key);
    return;
  }
  ctx->lsm->put(key, text);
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
  if (report) writes.emplace_back(key, std::string());
}

}  // namespace velmora
