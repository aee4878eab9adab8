#include "velmoradb/graph/community.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "graph/graph_fixture.h"

namespace velmora::graph {
namespace {

using testing::makeGraph;

// Community ids start as node-table positions, so the fixtures list nodes
// 1, 2, 3, ... in order and node k starts in community k - 1.
std::vector<int64_t> communitiesOf(const LouvainResult& r, std::initializer_list<uint64_t> nodes) {
  std::vector<int64_t> out;
  for (uint64_t id : nodes) out.push_back(r.communities.at(NodeId{id}));
  return out;
}

TEST(Louvain, FixedGraphs) {
  struct Case {
    const char* name;
    std::shared_ptr<Graph> g;
    std::vector<int64_t> communities;  // of nodes 1, 2, ... in order
    int64_t count;
    double modularity;
  };
  const Case cases[] = {
      {"no edges", makeGraph({1, 2, 3}, {}), {0, 1, 2}, 3, 0.0},
      {"single edge: 1 joins 2", makeGraph({1, 2}, {{1, 2}}), {1, 1}, 1, 0.75},
      {"self-loop", makeGraph({1}, {{1, 1}}), {0}, 1, 0.75},
      {"two mutual pairs",
       makeGraph({1, 2, 3, 4}, {{1, 2}, {2, 1}, {3, 4}, {4, 3}}),
       {1, 1, 3, 3},
       2,
       0.875},
      {"pairs joined by 2->3",
       makeGraph({1, 2, 3, 4}, {{1, 2}, {2, 1}, {3, 4}, {4, 3}, {2, 3}}),
       {3, 3, 3, 3},
       1,
       0.75},
      // Two clusters, each of three nodes pointing at a hub and along a chain;
      // hubs have no out-edges, never move, and end up holding their cluster.
      {"two hub clusters",
       makeGraph({1, 2, 3, 4, 5, 6, 7, 8},
                 {{2, 1}, {3, 1}, {4, 1}, {2, 3}, {3, 4}, {6, 5}, {7, 5}, {8, 5}, {6, 7}, {7, 8}}),
       {0, 0, 0, 0, 4, 4, 4, 4},
       2,
       0.875},
      // Never settles: stops after the 100th pass with 1 and 3 in the
      // community first given to 3 and 2 in its own.
      {"directed cycle",
       makeGraph({1, 2, 3}, {{1, 2}, {2, 3}, {3, 1}}),
       {2, 1, 2},
       2,
       0.19444444444444442},
      // In-edges only: 3 never moves by itself, the others join it.
      {"sink", makeGraph({1, 2, 3}, {{1, 3}, {2, 3}}), {2, 2, 2}, 1, 0.75},
  };
  for (const Case& c : cases) {
    auto r = louvain(*c.g);
    std::vector<int64_t> got;
    for (size_t k = 0; k < c.communities.size(); ++k) {
      got.push_back(r->communities.at(NodeId{k + 1}));
    }
    EXPECT_EQ(got, c.communities) << c.name;
    EXPECT_EQ(r->communityCount, c.count) << c.name;
    EXPECT_EQ(r->modularity, c.modularity) << c.name;
  }
}

TEST(Louvain, EmptyGraph) {
  auto r = louvain(*newGraph());
  EXPECT_TRUE(r->communities.empty());
  EXPECT_EQ(r->communityCount, 0);
  EXPECT_EQ(r->modularity, 0.0);
}

TEST(Louvain, VisitsNodesInAscendingIdOrder) {
  // Node-table order 2, 1: node 1 is still visited first and joins 2.
  auto g = makeGraph({2, 1}, {{1, 2}, {2, 1}});
  auto r = louvain(*g);
  EXPECT_EQ(communitiesOf(*r, {1, 2}), (std::vector<int64_t>{0, 0}));
  std::vector<NodeId> order;
  for (const auto& [id, community] : r->communities) order.push_back(id);
  EXPECT_EQ(order, testing::ids({2, 1}));  // results enumerate in node-table order
}

TEST(Louvain, ParallelEdgesEachCountTowardsTheGain) {
  // m = 5. Node 1 (ki 3) scores the community of 3 first: 1/5 - 3/50; that of
  // 2, entered twice, scores 2/5 - 3/50 and wins, and 3 follows. Were the
  // parallel edges counted once, the tie would go to 3's community instead.
  auto g = makeGraph({1, 2, 3}, {{1, 3}, {1, 2}, {1, 2}, {2, 1}, {3, 1}});
  auto r = louvain(*g);
  EXPECT_EQ(communitiesOf(*r, {1, 2, 3}), (std::vector<int64_t>{1, 1, 1}));
  EXPECT_EQ(r->communityCount, 1);
}

// The method written out with member lists, counting kiIn and Σtot afresh
// for every candidate; louvain keeps running totals and must agree exactly.
LouvainResult louvainByRecount(Graph& g) {
  std::lock_guard guard(g.lock());
  LouvainResult r;
  const size_t n = g.nodeCountUnlocked();
  if (n == 0) return r;
  std::vector<int64_t> comm(n);
  std::map<int64_t, std::vector<size_t>> members;
  int64_t m = 0;
  for (size_t p = 0; p < n; ++p) {
    comm[p] = static_cast<int64_t>(p);
    members[comm[p]] = {p};
    m += static_cast<int64_t>(g.outAdjAt(p).size());
  }
  const double dm = static_cast<double>(m);
  std::vector<size_t> order(n);
  for (size_t p = 0; p < n; ++p) order[p] = p;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return toU64(g.nodeTable()[a].id) < toU64(g.nodeTable()[b].id);
  });
  bool improved = true;
  for (int pass = 0; improved && pass < 100; ++pass) {
    improved = false;
    for (size_t v : order) {
      int64_t cur = comm[v], best = cur;
      double bestGain = 0.0;
      std::vector<int64_t> candidates;
      for (const AdjEntry& e : g.outAdjAt(v)) {
        int64_t c = comm[e.neighborPos];
        if (c != cur && std::find(candidates.begin(), candidates.end(), c) == candidates.end()) {
          candidates.push_back(c);
        }
      }
      const double ki = static_cast<double>(g.outAdjAt(v).size());
      for (int64_t c : candidates) {
        int64_t kiIn = 0, sigma = 0;
        for (const AdjEntry& e : g.outAdjAt(v)) kiIn += comm[e.neighborPos] == c;
        for (size_t u : members[c]) sigma += static_cast<int64_t>(g.outAdjAt(u).size());
        double gain =
            static_cast<double>(kiIn) / dm - (static_cast<double>(sigma) * ki) / ((dm + dm) * dm);
        if (gain > bestGain) {
          best = c;
          bestGain = gain;
        }
      }
      if (best != cur && bestGain > 1e-10) {
        auto& from = members[cur];
        from.erase(std::find(from.begin(), from.end(), v));
        members[best].push_back(v);
        comm[v] = best;
        improved = true;
      }
    }
    for (auto it = members.begin(); it != members.end();) {
      it = it->second.empty() ? members.erase(it) : std::next(it);
    }
  }
  for (size_t p = 0; p < n; ++p) r.communities.set(g.nodeTable()[p].id, comm[p]);
  r.communityCount = static_cast<int64_t>(members.size());
  if (m > 0) {
    for (const auto& [c, list] : members) {
      double inside = 0.0, degrees = 0.0;
      for (size_t u : list) {
        for (const AdjEntry& e : g.outAdjAt(u)) {
          degrees += 1.0;
          if (comm[e.neighborPos] == c) inside += 1.0;
        }
      }
      double share = degrees / (dm + dm);
      r.modularity += inside / dm - share * share;
    }
  }
  return r;
}

TEST(Louvain, MatchesTheRecountingFormOnRandomGraphs) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 200; ++round) {
    auto g = newGraph();
    const uint64_t n = 1 + rng() % 15;
    for (uint64_t i = 0; i < n; ++i) addNodeWithId(*g, NodeId{(i * 37) % 101}, "");
    const int edges = static_cast<int>(rng() % (3 * n + 1));
    for (int k = 0; k < edges; ++k) {
      addEdgeWithId(*g, NodeId{(rng() % n * 37) % 101}, NodeId{(rng() % n * 37) % 101}, "", 1.0);
    }
    auto got = louvain(*g);
    auto want = louvainByRecount(*g);
    ASSERT_EQ(got->communities.size(), want.communities.size());
    for (size_t k = 0; k < got->communities.size(); ++k) {
      ASSERT_EQ(got->communities.entryAt(k), want.communities.entryAt(k)) << "round " << round;
    }
    ASSERT_EQ(got->communityCount, want.communityCount) << "round " << round;
    ASSERT_EQ(got->modularity, want.modularity) << "round " << round;
  }
}

}  // namespace
}  // namespace velmora::graph
