#include "velmoradb/graph/traversal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "graph/graph_fixture.h"

namespace velmora::graph {
namespace {

using testing::ids;
using testing::makeGraph;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Traversal, BfsAndDfsOrdersWithDepthLimits) {
  auto g = makeGraph({1, 2, 3, 4, 5}, {{1, 2}, {1, 3}, {2, 4}, {3, 4}, {4, 5}});
  struct Case {
    int64_t maxDepth;
    std::vector<NodeId> bfsOrder, dfsOrder;
  };
  const Case cases[] = {
      {0, ids({1}), ids({1})},
      {1, ids({1, 2, 3}), ids({1, 3, 2})},
      {2, ids({1, 2, 3, 4}), ids({1, 3, 4, 2})},
      {-1, ids({1, 2, 3, 4, 5}), ids({1, 3, 4, 5, 2})},  // the last edge is followed first
      {-7, ids({1, 2, 3, 4, 5}), ids({1, 3, 4, 5, 2})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bfs(*g, NodeId{1}, c.maxDepth), c.bfsOrder) << "depth " << c.maxDepth;
    EXPECT_EQ(dfs(*g, NodeId{1}, c.maxDepth), c.dfsOrder) << "depth " << c.maxDepth;
  }
}

TEST(Traversal, DfsDepthIsThatOfTheFirstPathTaken) {
  // Node 2 is one edge from the start, but dfs first takes it through 3 at
  // depth 2, so with limit 2 it is not expanded and 4 is never reached.
  auto g = makeGraph({1, 2, 3, 4}, {{1, 2}, {1, 3}, {3, 2}, {2, 4}});
  EXPECT_EQ(bfs(*g, NodeId{1}, 2), ids({1, 2, 3, 4}));
  EXPECT_EQ(dfs(*g, NodeId{1}, 2), ids({1, 3, 2}));
  EXPECT_EQ(dfs(*g, NodeId{1}, -1), ids({1, 3, 2, 4}));
}

TEST(Traversal, CyclesSelfLoopsAndUnknownStarts) {
  auto g = makeGraph({1, 2}, {{1, 1}, {1, 2}, {2, 1}, {2, 2}});
  EXPECT_EQ(bfs(*g, NodeId{1}, -1), ids({1, 2}));
  EXPECT_EQ(dfs(*g, NodeId{1}, -1), ids({1, 2}));
  EXPECT_EQ(bfs(*g, NodeId{99}, -1), ids({99}));
  EXPECT_EQ(dfs(*g, NodeId{99}, 3), ids({99}));
}

TEST(Traversal, ShortestPathCountsEdgesNotWeights) {
  auto g = makeGraph({1, 2, 3, 4, 5, 6},
                     {{1, 3, 100}, {1, 2, 1}, {2, 3, 1}, {3, 4}, {2, 5}, {3, 5}, {6, 1}});
  struct Case {
    uint64_t src, dst;
    std::vector<NodeId> path;
  };
  const Case cases[] = {
      {1, 3, ids({1, 3})},     // the direct heavy edge wins
      {1, 5, ids({1, 3, 5})},  // 1->3 was added first, so 3 is 5's first parent
      {1, 4, ids({1, 3, 4})},
      {4, 4, ids({4})},
      {42, 42, ids({42})},  // not a node, yet its own path
      {1, 6, {}},           // unreachable
      {42, 1, {}},          // source not a node
      {1, 42, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shortestPath(*g, NodeId{c.src}, NodeId{c.dst}), c.path) << c.src << "->" << c.dst;
  }
}

std::vector<std::pair<NodeId, double>> entries(const NodeMap<double>& m) {
  return {m.begin(), m.end()};
}

TEST(Traversal, DijkstraDistances) {
  using Dist = std::vector<std::pair<NodeId, double>>;
  auto g = makeGraph({1, 2, 3}, {{1, 2, 5}, {1, 3, 1}, {3, 2, 1}});
  EXPECT_EQ(entries(dijkstra(*g, NodeId{1})),
            (Dist{{NodeId{1}, 0.0}, {NodeId{2}, 2.0}, {NodeId{3}, 1.0}}));
  EXPECT_EQ(entries(dijkstra(*g, NodeId{3})), (Dist{{NodeId{3}, 0.0}, {NodeId{2}, 1.0}}));
  EXPECT_EQ(entries(dijkstra(*g, NodeId{77})), (Dist{{NodeId{77}, 0.0}}));

  // A node reached only at +infinity keeps that distance and is not expanded.
  auto inf = makeGraph({1, 2, 3}, {{1, 2, kInf}, {2, 3, 1}});
  EXPECT_EQ(entries(dijkstra(*inf, NodeId{1})), (Dist{{NodeId{1}, 0.0}, {NodeId{2}, kInf}}));

  // Negative weights are taken as they are: 2 is settled at 1 before the
  // cheaper route through 3 lowers it to -2; 4 was expanded from 2 at 1 + 1.
  auto neg = makeGraph({1, 2, 3, 4}, {{1, 2, 1}, {1, 3, 5}, {3, 2, -7}, {2, 4, 1}});
  EXPECT_EQ(entries(dijkstra(*neg, NodeId{1})),
            (Dist{{NodeId{1}, 0.0}, {NodeId{2}, -2.0}, {NodeId{3}, 5.0}, {NodeId{4}, 2.0}}));
}

// The settling rule written out as a full scan of the distance map per step,
// the slow form that the heap in dijkstra must agree with exactly.
NodeMap<double> dijkstraByScan(Graph& g, NodeId source) {
  std::lock_guard guard(g.lock());
  NodeMap<double> dist;
  NodeMap<bool> settled;
  dist.set(source, 0.0);
  while (true) {
    const NodeId* best = nullptr;
    double bestDist = kInf;
    for (const auto& [node, d] : dist) {
      if (!settled.contains(node) && d < bestDist) {
        best = &node;
        bestDist = d;
      }
    }
    if (best == nullptr) break;
    NodeId node = *best;
    settled.set(node, true);
    const auto* out = g.outAdj(node);
    if (out == nullptr) continue;
    for (const AdjEntry& e : *out) {
      double candidate = e.weight + bestDist;
      double* known = dist.find(e.neighbor);
      if (known == nullptr) {
        dist.set(e.neighbor, candidate);
      } else if (candidate < *known) {
        *known = candidate;
      }
    }
  }
  return dist;
}

TEST(Traversal, DijkstraMatchesTheFullScanOnRandomGraphs) {
  std::mt19937_64 rng(7);
  const double weights[] = {0, 1, 1, 2, 3, 3, 5, -1, -4, kInf};  // ties, negatives, infinity
  for (int round = 0; round < 300; ++round) {
    auto g = newGraph();
    const uint64_t n = 2 + rng() % 9;
    std::vector<uint64_t> order(n);
    for (uint64_t i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (uint64_t id : order) addNodeWithId(*g, NodeId{id}, "");
    const int edges = static_cast<int>(rng() % (3 * n));
    for (int k = 0; k < edges; ++k) {
      addEdgeWithId(*g, NodeId{rng() % n}, NodeId{rng() % n}, "", weights[rng() % 10]);
    }
    NodeId source{rng() % n};
    auto fast = dijkstra(*g, source);
    auto slow = dijkstraByScan(*g, source);
    ASSERT_EQ(entries(fast), entries(slow)) << "round " << round;
  }
}

// A walk given a mask of closed nodes answers what the same walk answers on
// the graph built without those nodes and their edges; a closed start,
// source or target gives nothing.
TEST(Traversal, MaskedWalksMatchTheGraphWithoutTheClosedNodes) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 300; ++round) {
    const uint64_t n = 2 + rng() % 9;
    std::vector<std::pair<uint64_t, uint64_t>> edges(rng() % (3 * n));
    for (auto& e : edges) e = {rng() % n, rng() % n};
    NodeMask closed(n);
    for (auto& c : closed) c = rng() % 3 == 0;
    auto whole = newGraph();
    auto open = newGraph();
    for (uint64_t id = 0; id < n; ++id) {
      addNodeWithId(*whole, NodeId{id}, "");
      if (!closed[id]) addNodeWithId(*open, NodeId{id}, "");
    }
    for (auto [a, b] : edges) {
      addEdgeWithId(*whole, NodeId{a}, NodeId{b}, "", 1.0);
      if (!closed[a] && !closed[b]) addEdgeWithId(*open, NodeId{a}, NodeId{b}, "", 1.0);
    }
    const NodeId from{rng() % n}, to{rng() % n};
    const int64_t depth = static_cast<int64_t>(rng() % 4) - 1;
    const bool shut = closed[toU64(from)] != 0;
    const std::vector<NodeId> none;
    EXPECT_EQ(bfs(*whole, from, depth, &closed), shut ? none : bfs(*open, from, depth)) << "round " << round;
    EXPECT_EQ(dfs(*whole, from, depth, &closed), shut ? none : dfs(*open, from, depth)) << "round " << round;
    EXPECT_EQ(shortestPath(*whole, from, to, &closed),
              shut || closed[toU64(to)] ? none : shortestPath(*open, from, to))
        << "round " << round;
  }
  // Nodes added after the mask was made are closed.
  auto g = makeGraph({1, 2, 3}, {{1, 2}, {1, 3}});
  const NodeMask firstTwo = {0, 0};
  EXPECT_EQ(bfs(*g, NodeId{1}, -1, &firstTwo), ids({1, 2}));
}

}  // namespace
}  // namespace velmora::graph
