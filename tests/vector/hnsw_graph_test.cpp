// Taking an HNSW graph out of an index and restoring it: the restored index
// answers and grows exactly as the original, and a graph the index could not
// have built is refused whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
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

TEST(HNSWGraphTest, RemovedNodesHandTheirLinksToTheirNeighbours) {
  // One layer, slots 0..4 on a line at 0, 1, 2, 3, 10 (Euclidean), linked as
  // 0-1, 1-2, 1-3, 2-3, 3-4; slot 1 goes.
  HNSWGraph g;
  g.ids = {10, 11, 12, 13, 14};
  g.vectorHashes = {0, 1, 2, 3, 4};
  g.links = {{{1}}, {{0, 2, 3}}, {{1, 3}}, {{1, 2, 4}}, {{3}}};
  g.entrySlot = 1;
  g.dim = 1;
  const std::vector<float> vectors = {0, 1, 2, 3, 10};
  HNSWGraph out = withoutNodes(g, {false, true, false, false, false}, vectors, 2, DistanceMetric::dmEuclidean);
  EXPECT_EQ(out.ids, (std::vector<uint64_t>{10, 12, 13, 14}));
  EXPECT_EQ(out.vectorHashes, (std::vector<uint64_t>{0, 2, 3, 4}));
  // Old slot 0 takes 2 and 3 (new 1, 2); old 2 keeps 3 and takes 0; old 3
  // keeps 2 and 4 and takes 0, then keeps the two nearest: 2 (at 1) and 0 (at 3).
  const std::vector<std::vector<std::vector<uint32_t>>> links = {{{1, 2}}, {{2, 0}}, {{1, 0}}, {{2}}};
  EXPECT_EQ(out.links, links);
  EXPECT_EQ(out.entrySlot, 0u);  // the entry point went: the first node of the top level
  EXPECT_EQ(out.maxLevel, 0);
  EXPECT_TRUE(withoutNodes(g, std::vector<bool>(5, true), vectors, 2, DistanceMetric::dmEuclidean).ids.empty());
}

// The ids reached from the entry point over layer 0 links.
std::set<uint64_t> reachedIds(const HNSWGraph& g) {
  std::set<uint64_t> out;
  if (g.ids.empty()) return out;
  std::vector<bool> seen(g.ids.size());
  std::vector<uint32_t> todo = {g.entrySlot};
  seen[g.entrySlot] = true;
  while (!todo.empty()) {
    uint32_t s = todo.back();
    todo.pop_back();
    out.insert(g.ids[s]);
    for (uint32_t x : g.links[s][0])
      if (!seen[x]) seen[x] = true, todo.push_back(x);
  }
  return out;
}

TEST(HNSWGraphTest, GraphWithoutNodesStaysSoundAndConnected) {
  Data d = randomData(400, 8, 21);
  auto original = build(d);
  const HNSWGraph g = original->graph();
  std::vector<bool> gone(g.ids.size());
  for (size_t s = 0; s < gone.size(); s += 3) gone[s] = true;
  gone[g.entrySlot] = true;
  std::vector<float> vectors;
  std::vector<VectorMetadata> meta;
  slotsOf(d, g, vectors, meta);
  HNSWGraph out = withoutNodes(g, gone, vectors, original->mMax(), DistanceMetric::dmCosine);

  Data kept;
  for (size_t s = 0; s < gone.size(); ++s) {
    if (gone[s]) continue;
    for (size_t i = 0; i < d.ids.size(); ++i)
      if (d.ids[i] == g.ids[s]) kept.ids.push_back(d.ids[i]), kept.vectors.push_back(d.vectors[i]);
  }
  ASSERT_EQ(out.ids, kept.ids);
  auto index = restored(kept, out);  // sound: restore refuses anything else
  // Removal costs no node its place: every kept node the whole graph
  // reached from its entry point on layer 0 is still reached.
  std::set<uint64_t> reachedAfter = reachedIds(out);
  for (uint64_t id : reachedIds(g))
    if (std::count(kept.ids.begin(), kept.ids.end(), id)) EXPECT_TRUE(reachedAfter.count(id)) << id;
  size_t self = 0;
  for (size_t i = 0; i < kept.ids.size(); ++i) {
    auto hit = index->searchEx(kept.vectors[i], 1, DistanceMetric::dmCosine);
    self += !hit.empty() && hit[0].id == kept.ids[i];
  }
  EXPECT_GE(self, kept.ids.size() * 95 / 100);
}

}  // namespace
}  // namespace velmora::vec
