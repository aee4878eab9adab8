// Read-your-writes over the store.
#include "velmoradb/exec/rows/entry_reads.h"

#include <unordered_set>

namespace velmora {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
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
    // An entry without a version falls through to the store, as if the key had not been written.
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
  // The store answers for all keys first; the loop below then overwrites the answers for keys with
  // a pending version, true for a put and false for a deletion.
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
  // The write set is ordered by key, so the keys sharing the prefix form one run starting here,
  // and each walk can stop at the first key without it.
  auto first = txn->writeSet.lower_bound(prefix);
  // With nothing pending under the prefix, the store's visit alone gives the answer and no set is
  // built.
  if (first == txn->writeSet.end() || !startsWith(first->first, prefix)) return ctx->lsm->visitPrefixInOrder(prefix, visit);
  // The stored entries the transaction rewrote or deleted give way to its own.
  std::unordered_set<std::string_view> pending;
  // The views point at the write set's own keys, so the set must not lose entries while the visit
  // runs.
  for (auto it = first; it != txn->writeSet.end() && startsWith(it->first, prefix); ++it)
    pending.insert(it->first);
  if (!ctx->lsm->visitPrefixInOrder(prefix, [&](std::string_view k, std::string_view v) {
        // A replaced entry answers true to be skipped; false would end the whole visit.
        return pending.count(k) != 0 || visit(k, v);
      }))
    return false;
  // Pending entries follow all stored ones, so stored a1 and a3 with a pending a2 arrive as a1,
  // a3, a2.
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

}  // namespace velmora
