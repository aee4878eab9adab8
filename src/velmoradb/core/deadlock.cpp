// Cycle search over the wait-for graph. Written with an explicit stack so a
// long chain of waiting transactions cannot exhaust the call stack; it visits
// nodes and reports cycles exactly as the recursive depth-first search would.
#include "velmoradb/core/deadlock.h"

#include <algorithm>
#include <unordered_set>

namespace velmora {

std::shared_ptr<DeadlockDetector> newDeadlockDetector() { return std::make_shared<DeadlockDetector>(); }

void DeadlockDetector::addWait(TxnId waiter, TxnId holder) {
  std::lock_guard<std::mutex> guard(lock);
  edges.emplace_back(waiter, holder);
  txns.insert(waiter);
  txns.insert(holder);
  graph[waiter].push_back(holder);
}

bool DeadlockDetector::hasDeadlock() {
  std::lock_guard<std::mutex> guard(lock);
  return !detectCycleUnsafe().empty();
}

DeadlockDetector::TxnId DeadlockDetector::findDeadlockVictim() {
  std::lock_guard<std::mutex> guard(lock);
  const std::vector<TxnId> cycle = detectCycleUnsafe();
  if (cycle.empty()) return 0;
  return *std::max_element(cycle.begin(), cycle.end());
}

void DeadlockDetector::removeTxn(TxnId id) {
  std::lock_guard<std::mutex> guard(lock);
  txns.erase(id);
  graph.erase(id);
  std::erase_if(edges, [id](const auto& e) { return e.first == id || e.second == id; });
  for (auto& [waiter, holders] : graph) std::erase(holders, id);
}

std::vector<DeadlockDetector::TxnId> DeadlockDetector::detectCycleUnsafe() const {
  std::unordered_set<TxnId> visited;
  std::unordered_set<TxnId> onPath;
  // Each frame is a node of the current path and the next holder to look at.
  struct Frame {
    TxnId node;
    const std::vector<TxnId>* holders;
    size_t next;
  };
  std::vector<Frame> path;
  auto push = [&](TxnId n) {
    visited.insert(n);
    onPath.insert(n);
    auto it = graph.find(n);
    path.push_back({n, it == graph.end() ? nullptr : &it->second, 0});
  };

  for (TxnId start : txns) {
    if (visited.count(start)) continue;
    push(start);
    while (!path.empty()) {
      Frame& top = path.back();
      if (top.holders == nullptr || top.next >= top.holders->size()) {
        onPath.erase(top.node);
        path.pop_back();
        continue;
      }
      const TxnId m = (*top.holders)[top.next++];
      if (onPath.count(m)) {
        std::vector<TxnId> cycle;
        auto from = std::find_if(path.begin(), path.end(), [m](const Frame& f) { return f.node == m; });
        for (auto it = from; it != path.end(); ++it) cycle.push_back(it->node);
        cycle.push_back(m);
        return cycle;
      }
      if (!visited.count(m)) push(m);
    }
  }
  return {};
}

}  // namespace velmora
