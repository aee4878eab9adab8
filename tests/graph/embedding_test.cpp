#include "velmoradb/graph/embedding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "graph/graph_fixture.h"
#include "velmoradb/core/errors.h"

namespace velmora::graph {
namespace {

using testing::makeGraph;
using Vec = std::vector<float>;

TEST(Embedding, SingleEdge) {
  // Every walk from 1 steps once to 2 and stops; walks from 2 take no step.
  auto g = makeGraph({1, 2}, {{1, 2}});
  auto vecs = node2vec(*g, 3, kEmbedWalkLength, kEmbedNumWalks);
  ASSERT_EQ(vecs.size(), 2u);
  EXPECT_EQ(vecs.at(NodeId{1}), (Vec{0.0f, 1.0f, 1.0f}));
  EXPECT_EQ(vecs.at(NodeId{2}), (Vec{0.0f, 0.0f, 0.0f}));
}

TEST(Embedding, WalksPickEdgesByStepAndWalkNumber) {
  // A -> B, C, D; B -> E, F, G. Walk 0 from A goes to position 0 (B), then
  // position 17 mod 3 = 2 (G); walk 1 from A starts at 31 mod 3 = 1 (C). From
  // B, walk 0 takes E and walk 1 takes F.
  enum : uint64_t { A = 10, B, C, D, E, F, G };
  auto g = makeGraph({A, B, C, D, E, F, G}, {{A, B}, {A, C}, {A, D}, {B, E}, {B, F}, {B, G}});
  auto vecs = node2vec(*g, 7, 2, 2);
  EXPECT_EQ(vecs.at(NodeId{A}), (Vec{0, 0.5f, 0.5f, 0, 0, 0, 0}));
  // B sits at position 1, so it reads column min(7 + d, 6) = G: 1 of its 4 steps.
  EXPECT_EQ(vecs.at(NodeId{B}), Vec(7, 0.25f));
}

TEST(Embedding, UntouchedNodesAndDimensionLimits) {
  auto g = makeGraph({7, 8}, {{8, 8}});  // 7 isolated; 8 only self-loops
  EXPECT_EQ(node2vec(*g, 2, 10, 5).at(NodeId{7}), (Vec{0.01f, 0.01f}));
  EXPECT_EQ(node2vec(*g, 2, 10, 5).at(NodeId{8}), (Vec{0.01f, 0.01f}));
  EXPECT_EQ(node2vec(*g, 2, 0, 5).at(NodeId{8}), (Vec{0.01f, 0.01f}));
  for (int64_t dims : {0, -1, -1000}) {
    auto vecs = node2vec(*g, dims, 10, 5);
    ASSERT_EQ(vecs.size(), 2u);
    EXPECT_TRUE(vecs.at(NodeId{7}).empty()) << dims;
  }
  EXPECT_EQ(node2vec(*g, kMaxEmbeddingDims, 10, 5).at(NodeId{7}).size(), 4096u);
  for (int64_t dims : {kMaxEmbeddingDims + 1, int64_t{1} << 40, INT64_MAX}) {
    EXPECT_THROW(node2vec(*g, dims, 10, 5), ValueError) << dims;
    EXPECT_THROW(node2vec(*newGraph(), dims, 10, 5), ValueError) << dims;
  }
  EXPECT_TRUE(node2vec(*newGraph(), 64, 10, 5).empty());
}

// The method written out over a dense n x n table of counters; node2vec keeps
// per-edge counts instead and must give the same floats.
NodeMap<Vec> denseReference(Graph& g, int64_t dims, int64_t walkLength, int64_t numWalks) {
  std::lock_guard guard(g.lock());
  const size_t n = g.nodeCountUnlocked();
  std::vector<std::vector<int64_t>> cooc(n, std::vector<int64_t>(n, 0));
  for (size_t start = 0; start < n; ++start) {
    for (int64_t w = 0; w < numWalks; ++w) {
      size_t cur = start;
      for (int64_t step = 0; step < walkLength; ++step) {
        const auto& list = g.outAdjAt(cur);
        if (list.empty()) break;
        size_t next = list[static_cast<size_t>(step * 17 + w * 31) % list.size()].neighborPos;
        ++cooc[cur][next];
        ++cooc[next][cur];
        cur = next;
      }
    }
  }
  NodeMap<Vec> out;
  for (size_t i = 0; i < n; ++i) {
    int64_t total = 0;
    for (size_t j = 0; j < n; ++j) total += j == i ? 0 : cooc[i][j];
    Vec v(static_cast<size_t>(dims), 0.01f);
    for (size_t d = 0; total > 0 && d < v.size(); ++d) {
      v[d] = static_cast<float>(cooc[i][std::min(7 * i + d, n - 1)]) / static_cast<float>(total);
    }
    out.set(g.nodeTable()[i].id, v);
  }
  return out;
}

TEST(Embedding, MatchesTheDenseTableOnRandomGraphs) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 100; ++round) {
    auto g = newGraph();
    const uint64_t n = 1 + rng() % 12;
    for (uint64_t i = 0; i < n; ++i) addNodeWithId(*g, NodeId{100 - i}, "");
    const int edges = static_cast<int>(rng() % (4 * n));
    for (int k = 0; k < edges; ++k) {
      addEdgeWithId(*g, NodeId{100 - rng() % n}, NodeId{100 - rng() % n}, "", 1.0);
    }
    const int64_t dims = static_cast<int64_t>(rng() % 20);
    auto got = node2vec(*g, dims, 10, 5);
    auto want = denseReference(*g, dims, 10, 5);
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got.entryAt(k), want.entryAt(k)) << "round " << round << " node " << k;
    }
  }
}

}  // namespace
}  // namespace velmora::graph
