// Row entries as the open transaction sees them: reads that lay the
// transaction's write set over the store (puts as rows, deletes as absent).
// Readers of every family use these; the routing of writes into the write set
// lives with the writers (write/txn_view.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmoradb/exec/context.h"

namespace velmora {

// The context's transaction when it is set and still active, else null.
std::shared_ptr<Transaction> openTransaction(const ExecutionContext& ctx);

// A point read of `key`: the open transaction's pending version when it has
// one (a deletion reads as absent), else the store's entry.
std::pair<bool, std::string> readEntry(const ExecutionContext& ctx, std::string_view key);
// Per key, whether readEntry would find it, the store asked once for all.
std::vector<bool> entriesExist(const ExecutionContext& ctx,
                               const std::vector<std::string_view>& keys);
inline std::pair<bool, std::string> readEntry(const ExecutionContextPtr& ctx, std::string_view key) {
  return readEntry(*ctx, key);
}

// Every entry whose key begins with `prefix`: the store's, with the open
// transaction's pending puts replacing or adding entries and its pending
// deletions removing them. Order not defined.
std::vector<KeyValue> scanEntries(const ExecutionContextPtr& ctx, std::string_view prefix);

// The same entries, in the same order, handed to `visit` as views valid only
// during the call, until it answers false (then false). The store's entries
// are visited under the store's lock: `visit` must not read or write the
// store, nor run anything that may (a statement, a subquery).
bool visitEntries(const ExecutionContextPtr& ctx, std::string_view prefix,
                  const std::function<bool(std::string_view key, std::string_view value)>& visit);

}  // namespace velmora
