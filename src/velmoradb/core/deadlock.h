// Wait-for graph of the transaction manager: records which transaction wrote
// a key another active one had written first, finds a cycle by depth-first
// search and names the youngest transaction on it as the victim.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace velmora {

// Thread safety: every public operation holds `lock` for its whole run. The
// transaction manager calls in while holding its own lock (order: manager,
// then detector); the detector never calls out. It blocks nobody and ends no
// transaction itself.
class DeadlockDetector {
 public:
  using TxnId = uint64_t;

  // (waiter, holder) in the order added; duplicates stay. Kept in step with
  // `graph`; the search reads only `graph`.
  std::vector<std::pair<TxnId, TxnId>> edges;
  // Waiter to its holders in the order added; an entry may be empty.
  std::map<TxnId, std::vector<TxnId>> graph;
  // Ids that appeared in an edge and were not removed; the search starts here,
  // in ascending order.
  std::set<TxnId> txns;
  std::mutex lock;

  // Records that `waiter` waits for `holder`; no duplicate or self test.
  void addWait(TxnId waiter, TxnId holder);
  bool hasDeadlock();
  // The largest id on the first cycle found, 0 when there is none.
  TxnId findDeadlockVictim();
  // Forgets `id`: its node, its edges and its occurrences in other lists
  // (lists left empty stay). Unknown ids change nothing.
  void removeTxn(TxnId id);

  // The first cycle found, starting and ending with the same id (for the path
  // 3, 5, 7 closing back to 5: 5, 7, 5); empty when the graph has none. Takes
  // no lock: the caller holds `lock`.
  std::vector<TxnId> detectCycleUnsafe() const;
};

std::shared_ptr<DeadlockDetector> newDeadlockDetector();

}  // namespace velmora
