// Wait-for graph: cycles, victims and forgetting a transaction.
#include "velmoradb/core/deadlock.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Ids = std::vector<uint64_t>;

TEST(DeadlockDetector, CyclesAndVictims) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, uint64_t>> edges;
    uint64_t victim;  // 0: no cycle
  };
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
  EXPECT_EQ(d.edges.size(), 2u);
  EXPECT_EQ(d.graph[1], (Ids{2, 2}));

  d.addWait(2, 1);
  EXPECT_TRUE(d.hasDeadlock());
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
  for (uint64_t i = 1; i < n; ++i) d.addWait(i, i + 1);
  EXPECT_FALSE(d.hasDeadlock());
  d.addWait(n, 1);
  EXPECT_EQ(d.findDeadlockVictim(), n);
}

}  // namespace
}  // namespace velmora
