// Taking an HNSW graph out of an index and restoring it: the restored index
// answers and grows exactly as the original, and a graph the index could not
// have built is refused whole.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "velmoradb/core/errors.h"
#include "velmoradb/vector/hnsw.h"

namespace velmora::vec {
namespace {

using V = std::vector<float>;

struct Data {
  std::vector<uint64_t> ids;
  std::vector<V> vectors;
};

Data randomData(size_t n, size_t dim, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  Data d;
  for (size_t i = 0; i < n; ++i) {
    d.ids.push_back(i * 7919 + 11);
    V v(dim);
    for (auto& x : v) x = u(gen);
    d.vectors.push_back(std::move(v));
  }
  return d;
}

VectorMetadata metaOf(uint64_t id) { return {{"key", std::to_string(id)}}; }

std::shared_ptr<HNSWIndex> emptyIndex() { return newHNSWIndex(8, 4, 20, DistanceMetric::dmCosine); }

std::shared_ptr<HNSWIndex> build(const Data& d) {
  auto index = emptyIndex();
  for (size_t i = 0; i < d.ids.size(); ++i) index->insert(d.ids[i], d.vectors[i], metaOf(d.ids[i]));
  return index;
}

// The vectors and metadata of the graph's slots, as a caller takes them from its rows.
void slotsOf(const Data& d, const HNSWGraph& g, std::vector<float>& vectors, std::vector<VectorMetadata>& meta) {
  vectors.clear();
  meta.clear();
  for (uint64_t id : g.ids) {
    for (size_t i = 0; i < d.ids.size(); ++i) {
      if (d.ids[i] != id) continue;
      vectors.insert(vectors.end(), d.vectors[i].begin(), d.vectors[i].end());
      meta.push_back(metaOf(id));
    }
  }
}

std::shared_ptr<HNSWIndex> restored(const Data& d, const HNSWGraph& g) {
  std::vector<float> vectors;
  std::vector<VectorMetadata> meta;
  slotsOf(d, g, vectors, meta);
  auto index = emptyIndex();
  index->restore(g, vectors, meta);
  return index;
}

TEST(HNSWGraphTest, RestoredIndexAnswersAndGrowsAsTheOriginal) {
  Data d = randomData(400, 8, 3);
  Data later = randomData(50, 8, 4);
  for (auto& id : later.ids) id += 1;  // ids the first set does not use
  auto original = build(d);
  HNSWGraph g = original->graph();
  ASSERT_GT(g.maxLevel, 0);  // the set is large enough to have upper layers
  auto copy = restored(d, g);
  EXPECT_TRUE(copy->graph() == g);

  Data queries = randomData(30, 8, 5);
  for (const V& q : queries.vectors) {
    auto a = original->searchEx(q, 10, DistanceMetric::dmCosine);
    auto b = copy->searchEx(q, 10, DistanceMetric::dmCosine);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].id, b[i].id);
      EXPECT_EQ(a[i].distance, b[i].distance);
      EXPECT_EQ(a[i].metadata, b[i].metadata);
    }
  }
  // Inserts after the restore, new ids and a replacement, link the same way.
  for (auto* index : {original.get(), copy.get()}) {
    for (size_t i = 0; i < later.ids.size(); ++i) index->insert(later.ids[i], later.vectors[i], {});
    index->insert(d.ids[7], later.vectors[0], {});
  }
  EXPECT_TRUE(copy->graph() == original->graph());
}

TEST(HNSWGraphTest, EmptyGraphRestoresAnEmptyIndex) {
  auto index = emptyIndex();
  index->restore(HNSWGraph{}, {}, {});
  EXPECT_EQ(index->size(), 0u);
  EXPECT_TRUE(index->searchEx(V(8, 1.0f), 3, DistanceMetric::dmCosine).empty());
}

TEST(HNSWGraphTest, UnsoundGraphsAreRefusedWhole) {
  Data d = randomData(60, 8, 9);
  const HNSWGraph good = build(d)->graph();
  std::vector<float> vectors;
  std::vector<VectorMetadata> meta;
  slotsOf(d, good, vectors, meta);
  // The first node above layer 0 that is not the entry point.
  uint32_t upper = 0;
  while (upper < good.ids.size() && (good.links[upper].size() < 2 || upper == good.entrySlot)) ++upper;
  ASSERT_LT(upper, good.ids.size());

  struct Case {
    const char* what;
    std::function<void(HNSWGraph&, std::vector<float>&, std::vector<VectorMetadata>&)> damage;
  };
  const std::vector<Case> cases = {
      {"link to no slot", [](HNSWGraph& g, auto&, auto&) { g.links[3][0].push_back(uint32_t(g.ids.size())); }},
      {"slot twice in a list",
       [](HNSWGraph& g, auto&, auto&) { g.links[3][0].push_back(g.links[3][0].front()); }},
      {"list over mMax", [](HNSWGraph& g, auto&, auto&) {
         g.links[3][0].clear();
         for (uint32_t s = 0; s < 9; ++s) g.links[3][0].push_back(s);
       }},
      {"layer count not the id's level", [](HNSWGraph& g, auto&, auto&) { g.links[3].emplace_back(); }},
      {"two slots of one id", [](HNSWGraph& g, auto&, auto&) { g.ids[4] = g.ids[5]; }},
      {"entry point below a node", [upper](HNSWGraph& g, auto&, auto&) { g.entrySlot = upper; g.maxLevel = 0; }},
      {"entry point out of range", [](HNSWGraph& g, auto&, auto&) { g.entrySlot = uint32_t(g.ids.size()); }},
      {"vectors short", [](HNSWGraph&, std::vector<float>& v, auto&) { v.pop_back(); }},
      {"metadata short", [](HNSWGraph&, auto&, std::vector<VectorMetadata>& m) { m.pop_back(); }},
      {"dimension zero", [](HNSWGraph& g, auto&, auto&) { g.dim = 0; }},
  };
  for (const Case& c : cases) {
    HNSWGraph g = good;
    std::vector<float> v = vectors;
    std::vector<VectorMetadata> m = meta;
    c.damage(g, v, m);
    auto index = emptyIndex();
    EXPECT_THROW(index->restore(g, v, m), ValueError) << c.what;
    EXPECT_EQ(index->size(), 0u) << c.what;
    uint64_t entry;
    EXPECT_FALSE(index->entryPoint(entry)) << c.what;
  }
  auto filled = build(d);
  EXPECT_THROW(filled->restore(good, vectors, meta), ValueError);  // only an empty index takes a graph
  EXPECT_EQ(filled->size(), d.ids.size());
}

}  // namespace
}  // namespace velmora::vec
