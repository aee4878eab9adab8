/*
 * Compares PageRank results with reference numbers, both within a tolerance and bit for bit, and
 * covers the empty graph, a single node and iteration counts of zero or less. The graphs come from
 * the shared fixture, and the returned map is read by node id or walked in its own order.
 */
#include "velmoradb/graph/pagerank.h"

#include <gtest/gtest.h>

#include "graph/graph_fixture.h"

namespace velmora::graph {
namespace {

using testing::makeGraph;

// Lines the ranks up with an expected vector, index by index, whatever order the map has.
std::vector<double> ranksInOrder(const NodeMap<double>& ranks,
                                 std::initializer_list<uint64_t> order) {
  std::vector<double> out;
  for (uint64_t id : order) out.push_back(ranks.at(NodeId{id}));
  return out;
}

TEST(PageRank, MatchesAnIndependentReference) {
  // Dangling node 7, a self-loop on 6, parallel edges 5->4. Reference ranks
  // were computed once in exact rational arithmetic by a separate textbook
  // power iteration (damping 0.85, dangling rank shared by all nodes).
  auto g = makeGraph(
      {1, 2, 3, 4, 5, 6, 7},
      {{1, 2}, {1, 3}, {2, 3}, {3, 1}, {4, 3}, {4, 5}, {5, 4}, {5, 4}, {6, 6}, {2, 6}, {3, 7}});
  struct Case {
    int64_t iterations;
    std::vector<double> expected;
  };
  // After one round node 1 has 0.15/7 as its base, 0.85/49 from dangling node 7 and 0.85/14 from
  // node 3, which splits its rank over two edges: 0.021429 + 0.017347 + 0.060714 = 0.099490.
  const Case cases[] = {
      {1,
       {0.09948979591836735, 0.09948979591836735, 0.2209183673469388, 0.16020408163265307,
        0.09948979591836735, 0.2209183673469388, 0.09948979591836735}},
      {20,
       {0.09454390786518876, 0.07314106611627698, 0.14485760101667394, 0.09546180781127375,
        0.07352480475398607, 0.42392690457141174, 0.09454390786518876}},
  };
  for (const Case& c : cases) {
    auto ranks = pageRank(*g, c.iterations, kPageRankDamping);
    ASSERT_EQ(ranks.size(), 7u);
    auto got = ranksInOrder(ranks, {1, 2, 3, 4, 5, 6, 7});
    double sum = 0.0;
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_NEAR(got[k], c.expected[k], 1e-15) << "node " << k + 1 << " after " << c.iterations;
      sum += got[k];
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
}

TEST(PageRank, SummationOrderIsExact) {
  // 0.075 + 0.2125 + 0.425 added in that order rounds to 0.7124999999999999.
  auto g = makeGraph({1, 2}, {{1, 2}});
  auto ranks = pageRank(*g, 1, 0.85);
  // Node 1 gets the base 0.075 plus half of what dangling node 2 gives away, 0.425 / 2 = 0.2125.
  EXPECT_EQ(ranks.at(NodeId{1}), 0.2875);
  EXPECT_EQ(ranks.at(NodeId{2}), 0.7124999999999999);
}

TEST(PageRank, SmallCases) {
  EXPECT_TRUE(pageRank(*newGraph(), 20, 0.85).empty());

  auto single = makeGraph({9}, {});
  // A lone node is dangling and gets its own share back: 0.15 + 0.85 = 1.
  EXPECT_EQ(pageRank(*single, 20, 0.85).at(NodeId{9}), 1.0);

  auto cycle = makeGraph({1, 2, 3}, {{1, 2}, {2, 3}, {3, 1}});
  // Zero and negative counts return the starting rank 1/n; on a cycle further rounds do not move
  // it.
  for (int64_t iterations : {0, -3, 20}) {
    auto ranks = pageRank(*cycle, iterations, 0.85);
    for (uint64_t id : {1, 2, 3}) EXPECT_NEAR(ranks.at(NodeId{id}), 1.0 / 3.0, 1e-15);
  }
  auto order = pageRank(*makeGraph({30, 10, 20}, {}), 0, 0.85);
  std::vector<NodeId> keys;
  for (const auto& [id, rank] : order) keys.push_back(id);
  EXPECT_EQ(keys, testing::ids({30, 10, 20}));  // node-table order
}

}  // namespace
}  // namespace velmora::graph
