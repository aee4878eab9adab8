// Wait-for graph: cycles, victims and forgetting a transaction.
#include "velmoradb/core/deadlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

namespace velmora {
namespace {

using Ids = std::vector<uint64_t>;

TEST(DeadlockDetector, CyclesAndVictims) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, uint64_t>> edges;
    uint64_t victim;  // 0: no cycle
  };
  // The victim is the largest id on the cycle itself. In the case with a tail, 9 waits for 4 but
  // nothing waits for 9, so the answer is 7 from the cycle 4, 7, 5.
  const std::vector<Case> cases = {
      {"empty", {}, 0},
      {"chain", {{1, 2}, {2, 3}}, 0},
      {"two-cycle", {{1, 2}, {2, 1}}, 2},
      {"three-cycle with a tail", {{4, 7}, {7, 5}, {5, 4}, {9, 4}}, 7},
      {"duplicate edge is no cycle", {{1, 2}, {1, 2}}, 0},
      {"self edge", {{6, 6}}, 6},
      {"diamond without cycle", {{1, 2}, {1, 3}, {2, 4}, {3, 4}}, 0},
  };
  for (const auto& c : cases) {
    DeadlockDetector d;
    for (auto [w, h] : c.edges) d.addWait(w, h);
    EXPECT_EQ(d.hasDeadlock(), c.victim != 0) << c.what;
    EXPECT_EQ(d.findDeadlockVictim(), c.victim) << c.what;
  }
}

TEST(DeadlockDetector, ReportedCycleClosesOnItsFirstId) {
  DeadlockDetector d;
  d.addWait(1, 2);
  d.addWait(2, 1);
  EXPECT_EQ(d.detectCycleUnsafe(), (Ids{1, 2, 1}));  // the search starts at the smallest id

  // Path 3, 5, 7 closing back to 5 reports the cycle from 5.
  DeadlockDetector e;
  e.addWait(3, 5);
  e.addWait(5, 7);
  e.addWait(7, 5);
  EXPECT_EQ(e.detectCycleUnsafe(), (Ids{5, 7, 5}));

  DeadlockDetector s;
  s.addWait(6, 6);
  EXPECT_EQ(s.detectCycleUnsafe(), (Ids{6, 6}));
}

TEST(DeadlockDetector, DuplicatesAreKeptAndRemovalForgets) {
  DeadlockDetector d;
  d.addWait(1, 2);
  d.addWait(1, 2);
  // Repeated waits are stored twice, both in the edge list and in the waiter's list of holders.
  EXPECT_EQ(d.edges.size(), 2u);
  EXPECT_EQ(d.graph[1], (Ids{2, 2}));

  d.addWait(2, 1);
  EXPECT_TRUE(d.hasDeadlock());
  // Removal drops the edges in both directions. All three edges here touch 2, so none remains,
  // although 1 waited for 2 twice.
  d.removeTxn(2);
  EXPECT_FALSE(d.hasDeadlock());
  EXPECT_TRUE(d.edges.empty());
  EXPECT_EQ(d.txns.count(1), 1u);  // 1 stays, with an empty list
  EXPECT_EQ(d.txns.count(2), 0u);
  ASSERT_EQ(d.graph.count(1), 1u);
  EXPECT_TRUE(d.graph[1].empty());
  EXPECT_EQ(d.graph.count(2), 0u);

  d.removeTxn(42);  // unknown: no change
  EXPECT_EQ(d.txns.size(), 1u);
}

TEST(DeadlockDetector, LongChainDoesNotExhaustTheStack) {
  DeadlockDetector d;
  const uint64_t n = 200000;
  // Builds 1 -> 2 -> ... -> n, a single path that a search with one stack frame for each node
  // would follow 200000 levels deep.
  for (uint64_t i = 1; i < n; ++i) d.addWait(i, i + 1);
  EXPECT_FALSE(d.hasDeadlock());
  d.addWait(n, 1);
  EXPECT_EQ(d.findDeadlockVictim(), n);
}

// The cycle search written the plain recursive way, as the reference that the
// detector's explicit-stack search must agree with.
Ids recursiveCycle(const DeadlockDetector& d) {
  std::set<uint64_t> visited, onPath;
  std::function<Ids(uint64_t, Ids)> visit = [&](uint64_t n, Ids path) -> Ids {
    visited.insert(n);
    onPath.insert(n);
    path.push_back(n);
    auto it = d.graph.find(n);
    if (it != d.graph.end()) {
      for (uint64_t m : it->second) {
        // This test must come before the visited test, because nodes on the path are visited as
        // well. The cycle runs from the first place of m on the path to its end, then repeats m.
        if (onPath.count(m)) {
          Ids cycle(std::find(path.begin(), path.end(), m), path.end());
          cycle.push_back(m);
          return cycle;
        }
        if (!visited.count(m)) {
          Ids found = visit(m, path);
          if (!found.empty()) return found;
        }
      }
    }
    // Leaving the path keeps a diamond from counting as a cycle: with 1->2, 1->3, 2->4 and 3->4,
    // node 4 is reached twice but is no longer on the path the second time.
    onPath.erase(n);
    return {};
  };
  // The starting order decides which cycle is found first, so the exact comparison below needs
  // both searches to start alike.
  for (uint64_t t : d.txns) {
    if (visited.count(t)) continue;
    Ids found = visit(t, {});
    if (!found.empty()) return found;
  }
  return {};
}

TEST(DeadlockDetector, SameCycleAsTheRecursiveSearchOnRandomGraphs) {
  std::mt19937_64 rng(20261221);
  for (int round = 0; round < 3000; ++round) {
    DeadlockDetector d;
    // Gives 2 to 11 nodes and fewer than twice as many edges, with self edges and duplicates
    // possible. About one round in four also removes an id, which may not occur in the graph.
    const uint64_t nodes = 2 + rng() % 10;
    const int edgeCount = static_cast<int>(rng() % (2 * nodes));
    for (int i = 0; i < edgeCount; ++i) d.addWait(1 + rng() % nodes, 1 + rng() % nodes);
    if (rng() % 4 == 0) d.removeTxn(1 + rng() % nodes);
    ASSERT_EQ(d.detectCycleUnsafe(), recursiveCycle(d)) << "round " << round;
  }
}

}  // namespace
}  // namespace velmora
