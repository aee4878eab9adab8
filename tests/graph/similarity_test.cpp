#include "velmoradb/graph/similarity.h"

#include <gtest/gtest.h>

#include <cmath>

#include "graph/graph_fixture.h"

namespace velmora::graph {
namespace {

using testing::makeGraph;

constexpr uint64_t a = 1, b = 2, c = 3, x = 4, y = 5, z = 6;

TEST(Similarity, JaccardOverInAndOutNeighbours) {
  struct Case {
    const char* name;
    std::shared_ptr<Graph> g;
    double expected;
  };
  const Case cases[] = {
      {"common target", makeGraph({a, b, c}, {{a, c}, {b, c}}), 1.0},
      {"edge between them", makeGraph({a, b}, {{a, b}}), 0.0},
      {"in and out count once", makeGraph({a, b, c}, {{a, c}, {c, a}, {b, c}}), 1.0},
      {"half shared", makeGraph({a, b, c, x}, {{a, c}, {x, a}, {b, c}}), 0.5},
      {"no edges", makeGraph({a, b}, {}), 0.0},
  };
  for (const Case& k : cases) {
    std::lock_guard guard(k.g->lock());
    EXPECT_EQ(jaccardSimilarityUnlocked(*k.g, NodeId{a}, NodeId{b}), k.expected) << k.name;
  }
}

TEST(Similarity, AdamicAdarStaysFinite) {
  // Out-degree of the common neighbour z: 2 gives 1/ln 2; 0 and 1 add nothing
  // (1 / ln 1 would be infinite).
  struct Case {
    std::shared_ptr<Graph> g;
    double expected;
  };
  const Case cases[] = {
      {makeGraph({a, b, z, x, y}, {{a, z}, {b, z}, {z, x}, {z, y}}), 1.0 / std::log(2.0)},
      {makeGraph({a, b, z}, {{a, z}, {b, z}}), 0.0},
      {makeGraph({a, b, z, x}, {{a, z}, {b, z}, {z, x}}), 0.0},
      {makeGraph({a, b, z, x}, {{a, z}, {a, z}, {b, z}, {z, x}, {z, x}, {z, x}}),
       1.0 / std::log(3.0)},  // a parallel edge into z still counts z once
  };
  for (const Case& k : cases) {
    std::lock_guard guard(k.g->lock());
    double score = adamicAdarSimilarityUnlocked(*k.g, NodeId{a}, NodeId{b});
    EXPECT_TRUE(std::isfinite(score));
    EXPECT_DOUBLE_EQ(score, k.expected);
  }
  auto noInfinity = makeGraph({a, b, z, x}, {{a, z}, {b, z}, {z, x}});
  for (const SimilarityPair& p : similarityNodes(*noInfinity, SimilarityMetric::adamicAdar)) {
    EXPECT_TRUE(std::isfinite(p.score));
  }
}

TEST(Similarity, AllPairsInNodeTableOrder) {
  // Node-table order z, b, a, c, y. Neighbour sets: z {c,a}, b {c}, a {c,z},
  // c {a,b,z}, y {}. Pairs come in loop order with the earlier node first;
  // zero scores and the edgeless y are left out.
  auto g = makeGraph({z, b, a, c, y}, {{a, c}, {b, c}, {z, c}, {z, a}});
  const std::vector<SimilarityPair> expected = {
      {NodeId{z}, NodeId{b}, 0.5}, {NodeId{z}, NodeId{a}, 1.0 / 3.0}, {NodeId{z}, NodeId{c}, 0.25},
      {NodeId{b}, NodeId{a}, 0.5}, {NodeId{a}, NodeId{c}, 0.25},
  };
  EXPECT_EQ(similarityNodes(*g, SimilarityMetric::jaccard), expected);

  EXPECT_TRUE(similarityNodes(*makeGraph({a}, {{a, a}}), SimilarityMetric::jaccard).empty());
  EXPECT_TRUE(similarityNodes(*newGraph(), SimilarityMetric::adamicAdar).empty());
}

TEST(Similarity, MetricNames) {
  struct Case {
    const char* name;
    SimilarityMetric metric;
  };
  const Case cases[] = {
      {"adamic_adar", SimilarityMetric::adamicAdar}, {"ADAMIC-ADAR", SimilarityMetric::adamicAdar},
      {"Adamic_Adar", SimilarityMetric::adamicAdar}, {"jaccard", SimilarityMetric::jaccard},
      {"cosine", SimilarityMetric::jaccard},         {"", SimilarityMetric::jaccard},
      {"adamic adar", SimilarityMetric::jaccard},
  };
  for (const Case& k : cases) EXPECT_EQ(similarityMetricFromName(k.name), k.metric) << k.name;
}

}  // namespace
}  // namespace velmora::graph
