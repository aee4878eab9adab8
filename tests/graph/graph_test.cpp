/*
 * Exercises the graph store through its free helper functions and its own lookups: adding nodes
 * and edges, refusing edges with a missing end, adjacency lists, table order, concurrent writers
 * and node id parsing. Each graph starts empty or is built from a list of ids and edges, and edge
 * ids then count up from 1 in the order of insertion, which many expectations rely on. The adding
 * helpers are called without holding the graph's lock, while tests that read adjacency lists or
 * the node table take it first.
 */
#include "velmoradb/graph/graph.h"

#include <gtest/gtest.h>

#include <thread>

#include "graph/graph_fixture.h"
#include "velmoradb/core/errors.h"

namespace velmora::graph {
namespace {

using testing::makeGraph;

TEST(GraphStore, NewGraphIsEmptyAndNumbersEdgesFromOne) {
  auto g = newGraph();
  EXPECT_EQ(nodeCount(*g), 0);
  EXPECT_EQ(g->nextEdgeId(), EdgeId{1});
  addNodeWithId(*g, NodeId{0}, "zero");  // 0 is a valid node id
  addEdgeWithId(*g, NodeId{0}, NodeId{0}, "self", 2.5);
  const GraphEdge* e = g->findEdge(EdgeId{1});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->src, NodeId{0});
  EXPECT_EQ(e->label, "self");
  EXPECT_EQ(e->weight, 2.5);
  // Only id 1 has been issued, so both the next id and 0, which lies below the first one, give
  // null.
  EXPECT_EQ(g->findEdge(EdgeId{2}), nullptr);
  EXPECT_EQ(g->findEdge(EdgeId{0}), nullptr);
}

TEST(GraphStore, AddingAnExistingNodeKeepsTheFirst) {
  auto g = newGraph();
  addNodeWithId(*g, NodeId{5}, "person", {{"name", "ann"}});
  // The second add changes neither the label nor the properties: "pop" is not merged in.
  addNodeWithId(*g, NodeId{5}, "city", {{"name", "oslo"}, {"pop", "7"}});
  EXPECT_EQ(nodeCount(*g), 1);
  const GraphNode* n = g->findNode(NodeId{5});
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->label, "person");
  EXPECT_EQ(n->properties, (PropertyMap{{"name", "ann"}}));
}

TEST(GraphStore, MissingEndsAreRefusedWithoutUsingAnId) {
  struct Case {
    uint64_t src, dst;
    const char* message;
  };
  const Case cases[] = {
      {1, 7, "Destination node does not exist: 7"},
      {9, 1, "Source node does not exist: 9"},
      {9, 7, "Source node does not exist: 9"},  // source tested first
  };
  auto g = makeGraph({1, 2}, {});
  for (const Case& c : cases) {
    try {
      addEdgeWithId(*g, NodeId{c.src}, NodeId{c.dst}, "x", 1.0);
      // A non-fatal failure, so the remaining cases still run.
      ADD_FAILURE() << "no error for " << c.src << "->" << c.dst;
    } catch (const KeyError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  std::lock_guard guard(g->lock());
  EXPECT_EQ(g->edgeCountUnlocked(), 0u);
  EXPECT_TRUE(g->outAdj(NodeId{1})->empty());
  // Three refused adds leave the counter at 1, so a failed insert makes no gap in the numbering.
  EXPECT_EQ(g->nextEdgeId(), EdgeId{1});
}

TEST(GraphStore, ParallelEdgesAndSelfLoopsKeepOneEntryPerEnd) {
  auto g = makeGraph({1, 2, 3}, {{1, 2, 0.5}, {1, 2, 4.0}, {3, 3, 1.0}});
  std::lock_guard guard(g->lock());
  const auto& out1 = *g->outAdj(NodeId{1});
  ASSERT_EQ(out1.size(), 2u);
  EXPECT_EQ(out1[0].edgeId, EdgeId{1});
  EXPECT_EQ(out1[1].edgeId, EdgeId{2});
  EXPECT_EQ(out1[1].neighbor, NodeId{2});
  EXPECT_EQ(out1[1].weight, 4.0);
  const auto& in2 = *g->inAdj(NodeId{2});
  ASSERT_EQ(in2.size(), 2u);
  EXPECT_EQ(in2[0].neighbor, NodeId{1});
  EXPECT_EQ(in2[1].edgeId, EdgeId{2});
  // The self-loop on 3 is listed once as outgoing and once as incoming, not twice in either list.
  EXPECT_EQ(g->outAdj(NodeId{3})->size(), 1u);
  EXPECT_EQ(g->inAdj(NodeId{3})->size(), 1u);
  EXPECT_EQ(g->inAdj(NodeId{3})->front().neighbor, NodeId{3});
  // An unknown node gives null, whereas a known node without edges gives an empty list.
  EXPECT_EQ(g->outAdj(NodeId{4}), nullptr);
}

TEST(GraphStore, NodeTableOrderIsInsertionOrder) {
  auto g = makeGraph({30, 4, 1000, 0, 17}, {});
  std::lock_guard guard(g->lock());
  std::vector<NodeId> order;
  for (const GraphNode& n : g->nodeTable()) order.push_back(n.id);
  EXPECT_EQ(order, testing::ids({30, 4, 1000, 0, 17}));
  EXPECT_EQ(g->nodePosition(NodeId{1000}), 2u);
}

TEST(GraphStore, ConcurrentWritersKeepTheTablesConsistent) {
  auto g = newGraph();
  constexpr int kThreads = 4, kPerThread = 500;
  // The hub must exist before the threads start, because each edge they add leaves from it.
  addNodeWithId(*g, NodeId{0}, "hub");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 1; i <= kPerThread; ++i) {
        // Thread t owns ids t*500+1 to t*500+500, for example 1001 to 1500 for t = 2, so no two
        // threads share a node and none touches hub 0.
        NodeId id{static_cast<uint64_t>(t * kPerThread + i)};
        addNodeWithId(*g, id, "n");
        addEdgeWithId(*g, NodeId{0}, id, "e", 1.0);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(nodeCount(*g), 1 + kThreads * kPerThread);
  std::lock_guard guard(g->lock());
  const auto& out = *g->outAdj(NodeId{0});
  ASSERT_EQ(out.size(), static_cast<size_t>(kThreads * kPerThread));
  for (size_t k = 0; k < out.size(); ++k) {
    // Taking an edge id and appending to the hub's list must be one step; if another writer got in
    // between, the list would not run 1, 2, 3 and so on.
    EXPECT_EQ(out[k].edgeId, EdgeId{k + 1});
    EXPECT_EQ(g->inAdj(out[k].neighbor)->front().edgeId, out[k].edgeId);
  }
}

TEST(GraphStore, ParseNodeIdReadsPlainUnsignedDecimals) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  };
  // The largest 64-bit value is accepted, and one more gives no value instead of wrapping to 0.
  // Leading zeros are allowed, signs and spaces are not.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1x", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = parseNodeId(c.text);
    if (c.value) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, NodeId{*c.value}) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
  EXPECT_EQ(toString(NodeId{42}), "42");
}

}  // namespace
}  // namespace velmora::graph
