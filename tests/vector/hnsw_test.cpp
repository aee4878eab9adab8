// HNSW index: exactness against brute force on small sets under every metric,
// recall on a larger set, filtered search, replacement, the dimension check,
// id 0, link bounds and reproducible levels.
#include "velmoradb/vector/hnsw.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "velmoradb/core/errors.h"

namespace velmora::vec {
namespace {

using V = std::vector<float>;
constexpr DistanceMetric kMetrics[] = {DistanceMetric::dmCosine, DistanceMetric::dmEuclidean,
                                       DistanceMetric::dmDotProduct, DistanceMetric::dmManhattan};

std::vector<V> randomVectors(size_t n, size_t dim, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<V> out(n, V(dim));
  for (auto& v : out) {
    for (auto& x : v) x = u(gen);
  }
  return out;
}

// Ids are i * 1000003 + 1 (id 1 first) so that they are neither dense nor small.
uint64_t idOf(size_t i) { return static_cast<uint64_t>(i) * 1000003 + 1; }

// The k nearest (id, distance) pairs by exhaustive scan.
std::vector<std::pair<uint64_t, double>> bruteForce(const std::vector<V>& data, const V& q,
                                                    size_t k, DistanceMetric metric) {
  std::vector<std::pair<uint64_t, double>> all;
  for (size_t i = 0; i < data.size(); ++i) all.emplace_back(idOf(i), distance(q, data[i], metric));
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  all.resize(std::min(k, all.size()));
  return all;
}

std::shared_ptr<HNSWIndex> build(const std::vector<V>& data, DistanceMetric metric, int64_t m = 16,
                                 int64_t efc = 200) {
  auto idx = newHNSWIndex(static_cast<int64_t>(data.empty() ? 0 : data[0].size()), m, efc, metric);
  for (size_t i = 0; i < data.size(); ++i) {
    idx->insert(idOf(i), data[i], {{"key", std::to_string(i)}, {"parity", i % 2 ? "odd" : "even"}});
  }
  return idx;
}

TEST(HnswTest, SmallSetsAreExactUnderEveryMetric) {
  for (DistanceMetric metric : kMetrics) {
    for (size_t n : {1u, 2u, 17u, 60u, 200u}) {
      const auto data = randomVectors(n, 8, static_cast<uint32_t>(n) + 11);
      auto idx = build(data, metric);
      ASSERT_EQ(idx->size(), n);
      for (const V& q : randomVectors(20, 8, 99)) {
        for (size_t k : {size_t{1}, size_t{10}, n}) {
          const auto want = bruteForce(data, q, k, metric);
          const auto got = idx->searchEx(q, static_cast<int64_t>(k), metric);
          ASSERT_EQ(got.size(), want.size()) << metric << " n=" << n << " k=" << k;
          for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].id, want[i].first) << metric << " n=" << n << " k=" << k;
            EXPECT_EQ(got[i].distance, want[i].second) << metric << " n=" << n << " k=" << k;
          }
        }
      }
    }
  }
}

TEST(HnswTest, RecallOnTenThousandRandomVectors) {
  const size_t n = 10000, dim = 12, queries = 100, k = 10;
  const auto data = randomVectors(n, dim, 5);
  auto idx = build(data, DistanceMetric::dmEuclidean, 16, 64);
  size_t found = 0;
  for (const V& q : randomVectors(queries, dim, 6)) {
    const auto want = bruteForce(data, q, k, DistanceMetric::dmEuclidean);
    std::set<uint64_t> truth;
    for (const auto& [id, d] : want) truth.insert(id);
    for (const auto& r : idx->searchEx(q, k, DistanceMetric::dmEuclidean)) {
      found += truth.count(r.id);
    }
  }
  const double recall = static_cast<double>(found) / (queries * k);
  EXPECT_GE(recall, 0.95);
}

// The walk compares float keys; the hits still come with their exact
// distances, in exact order, and find what an exact search finds, under
// every metric and for vectors whose float sums overflow or underflow.
TEST(HnswTest, FloatWalkKeepsExactRankingAndRecall) {
  const size_t n = 3000, dim = 50, k = 10;
  const auto data = randomVectors(n, dim, 21);
  const auto queries = randomVectors(40, dim, 22);
  for (DistanceMetric metric : kMetrics) {
    auto idx = build(data, metric, 16, 100);
    size_t found = 0;
    for (const V& q : queries) {
      std::set<uint64_t> truth;
      for (const auto& [id, d] : bruteForce(data, q, k, metric)) truth.insert(id);
      const auto got = idx->searchEx(q, k, metric);
      ASSERT_EQ(got.size(), k);
      for (size_t i = 0; i < got.size(); ++i) {
        const size_t at = (got[i].id - 1) / 1000003;
        EXPECT_EQ(got[i].distance, distance(q, data[at], metric)) << metric;
        if (i) EXPECT_LE(got[i - 1].distance, got[i].distance) << metric;
        found += truth.count(got[i].id);
      }
    }
    EXPECT_GE(static_cast<double>(found) / static_cast<double>(queries.size() * k), 0.9) << metric;
  }
  for (float scale : {1e19f, 1e-24f}) {
    auto scaled = randomVectors(200, 8, 23);
    for (auto& v : scaled)
      for (auto& x : v) x *= scale;
    for (DistanceMetric metric : kMetrics) {
      auto idx = build(scaled, metric);
      for (const V& q : randomVectors(10, 8, 24)) {
        V sq = q;
        for (auto& x : sq) x *= scale;
        const auto want = bruteForce(scaled, sq, 10, metric);
        const auto got = idx->searchEx(sq, 10, metric);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(got[i].id, want[i].first) << metric << " scale " << scale << " #" << i;
          EXPECT_EQ(got[i].distance, want[i].second) << metric << " scale " << scale << " #" << i;
        }
      }
    }
  }
}

TEST(HnswTest, EmptyAndTinyIndexes) {
  auto idx = newHNSWIndex(3, 16, 200, DistanceMetric::dmCosine);
  const V q = {1, 0, 0};
  EXPECT_TRUE(idx->searchEx(q, 5, DistanceMetric::dmCosine).empty());
  EXPECT_TRUE(idx->searchWithFilter(q, 5, [](const VectorMetadata&) { return true; },
                                    DistanceMetric::dmCosine)
                  .empty());
  uint64_t ep = 42;
  EXPECT_FALSE(idx->entryPoint(ep));

  idx->insert(7, V{0, 1, 0}, {{"key", "seven"}});
  auto one = idx->searchEx(q, 5, DistanceMetric::dmCosine);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].id, 7u);
  EXPECT_EQ(one[0].distance, 1.0);
  EXPECT_EQ(one[0].metadata.at("key"), "seven");
  EXPECT_EQ(idx->searchWithFilter(q, 5, [](const VectorMetadata&) { return true; },
                                  DistanceMetric::dmCosine),
            (std::vector<std::pair<uint64_t, double>>{{7, 1.0}}));
  EXPECT_TRUE(idx->searchEx(q, 0, DistanceMetric::dmCosine).empty());
  EXPECT_TRUE(idx->searchEx(q, -4, DistanceMetric::dmCosine).empty());
  EXPECT_TRUE(idx->searchWithFilter(q, 0, [](const VectorMetadata&) { return true; },
                                    DistanceMetric::dmCosine)
                  .empty());
  // k too large to double or multiply by ten still returns what there is.
  EXPECT_EQ(idx->searchEx(q, INT64_MAX, DistanceMetric::dmCosine).size(), 1u);
  EXPECT_EQ(idx->searchWithFilter(q, INT64_MAX / 3, [](const VectorMetadata&) { return true; },
                                  DistanceMetric::dmCosine)
                .size(),
            1u);
}

TEST(HnswTest, FilteredSearch) {
  const auto data = randomVectors(500, 6, 21);
  auto idx = build(data, DistanceMetric::dmCosine);
  auto oddOnly = [](const VectorMetadata& md) { return md.at("parity") == "odd"; };
  for (const V& q : randomVectors(10, 6, 22)) {
    const auto hits = idx->searchWithFilter(q, 10, oddOnly, DistanceMetric::dmCosine);
    EXPECT_EQ(hits.size(), 10u);
    for (size_t i = 0; i < hits.size(); ++i) {
      EXPECT_EQ(((hits[i].first - 1) / 1000003) % 2, 1u) << hits[i].first;
      if (i > 0) {
        EXPECT_LE(hits[i - 1].second, hits[i].second);
      }
    }
    EXPECT_TRUE(idx->searchWithFilter(q, 10, [](const VectorMetadata&) { return false; },
                                      DistanceMetric::dmCosine)
                    .empty());

    // Accepting everything gives what searchEx gives (both search width 200).
    const auto all = idx->searchWithFilter(q, 20, [](const VectorMetadata&) { return true; },
                                           DistanceMetric::dmCosine);
    const auto plain = idx->searchEx(q, 20, DistanceMetric::dmCosine);
    ASSERT_EQ(all.size(), plain.size());
    for (size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i].first, plain[i].id);
      EXPECT_EQ(all[i].second, plain[i].distance);
    }
  }
  // The filter's captured state sees every offered node's metadata.
  std::set<std::string> seen;
  idx->searchWithFilter(data[0], 3, [&](const VectorMetadata& md) {
    seen.insert(md.at("key"));
    return false;
  }, DistanceMetric::dmCosine);
  EXPECT_EQ(seen.size(), 200u);  // width max(200, 30) of the 500 nodes
}

TEST(HnswTest, SearchMetricIsTheCallersAndQueryLengthIsChecked) {
  const auto data = randomVectors(80, 5, 31);
  auto idx = build(data, DistanceMetric::dmCosine);
  const V q = randomVectors(1, 5, 32)[0];
  const auto want = bruteForce(data, q, 5, DistanceMetric::dmManhattan);
  const auto got = idx->searchEx(q, 5, DistanceMetric::dmManhattan);
  ASSERT_EQ(got.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(got[i].distance, want[i].second);

  try {
    idx->searchEx(V{1, 2, 3}, 5, DistanceMetric::dmCosine);
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Vector dimension mismatch: 3 != 5");
  }
  EXPECT_THROW(idx->searchWithFilter(V{1}, 5, [](const VectorMetadata&) { return true; },
                                     DistanceMetric::dmCosine),
               ValueError);
}

TEST(HnswTest, WrongLengthInsertIsRefusedAndLeavesIndexUsable) {
  const auto data = randomVectors(50, 4, 41);
  auto idx = build(data, DistanceMetric::dmEuclidean);
  const auto before = idx->searchEx(data[3], 10, DistanceMetric::dmEuclidean);
  for (uint64_t id : {uint64_t{999}, idOf(3)}) {  // a new id and an existing one
    try {
      idx->insert(id, V{1, 2, 3}, {});
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "Vector dimension mismatch: 3 != 4");
    }
  }
  EXPECT_EQ(idx->size(), 50u);
  EXPECT_FALSE(idx->contains(999));
  const auto after = idx->searchEx(data[3], 10, DistanceMetric::dmEuclidean);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].metadata, before[i].metadata);
  }
  // The refused inserts drew no level: the next node gets the level a fresh
  // index would give its 51st insert.
  auto twin = build(data, DistanceMetric::dmEuclidean);
  idx->insert(5000, V{0, 0, 0, 1}, {});
  twin->insert(5000, V{0, 0, 0, 1}, {});
  EXPECT_EQ(idx->level(5000), twin->level(5000));

  // The recorded dimension is not enforced, and an empty index takes any length.
  auto loose = newHNSWIndex(128, 16, 200, DistanceMetric::dmCosine);
  loose->insert(1, V{1, 2, 3}, {});
  EXPECT_EQ(loose->searchEx(V{1, 2, 3}, 1, DistanceMetric::dmCosine).at(0).id, 1u);
  // Replacing the only node may change the length.
  loose->insert(1, V{1, 2}, {});
  EXPECT_EQ(loose->searchEx(V{1, 2}, 1, DistanceMetric::dmCosine).at(0).id, 1u);
  EXPECT_THROW(loose->insert(2, V{1, 2, 3}, {}), ValueError);
}

TEST(HnswTest, ReplacingAnIdKeepsCountAndServesNewVector) {
  const auto data = randomVectors(120, 4, 51);
  auto idx = build(data, DistanceMetric::dmEuclidean);
  const V far = {50, 50, 50, 50};
  idx->insert(idOf(7), far, {{"key", "moved"}});
  EXPECT_EQ(idx->size(), 120u);
  auto hits = idx->searchEx(far, 1, DistanceMetric::dmEuclidean);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].id, idOf(7));
  EXPECT_EQ(hits[0].distance, 0.0);
  EXPECT_EQ(hits[0].metadata, (VectorMetadata{{"key", "moved"}}));
  // The old vector is gone: searching at it no longer finds id 7 at distance 0.
  for (const auto& r : idx->searchEx(data[7], 120, DistanceMetric::dmEuclidean)) {
    if (r.id == idOf(7)) {
      EXPECT_GT(r.distance, 1.0);
    }
  }
}

// Regression: replacing the entry point's vector used to start the new
// node's searches at the node itself, whose fresh link lists were empty, so
// it linked only to itself and every later search stopped there.
TEST(HnswTest, ReplacingTheEntryPointKeepsTheIndexReachable) {
  for (DistanceMetric metric : kMetrics) {
    const auto data = randomVectors(150, 5, 55);
    auto idx = build(data, metric);
    uint64_t ep = 0;
    ASSERT_TRUE(idx->entryPoint(ep));
    const V moved = randomVectors(1, 5, 56)[0];
    idx->insert(ep, moved, {{"key", "moved"}});
    idx->insert(ep, moved, {{"key", "moved again"}});

    std::vector<V> now = data;
    now[(ep - 1) / 1000003] = moved;
    for (const V& q : randomVectors(10, 5, 57)) {
      const auto want = bruteForce(now, q, 10, metric);
      const auto got = idx->searchEx(q, 10, metric);
      ASSERT_EQ(got.size(), want.size()) << metric;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].first) << metric << " #" << i;
      }
    }
    EXPECT_GT(idx->neighbors(ep, 0).size(), 1u) << metric;
  }
}

// Regression: a replaced node on an upper layer is reached through the links
// that others still hold to it, and the insert's next layer used to start
// from it while its lists were still empty, leaving it linked only to itself
// below that layer; searches that reached it then found nothing else.
TEST(HnswTest, ReplacedUpperLayerNodesStayLinked) {
  for (DistanceMetric metric : kMetrics) {
    const auto data = randomVectors(300, 5, 65);
    auto idx = build(data, metric);
    uint64_t ep = 0;
    ASSERT_TRUE(idx->entryPoint(ep));
    std::vector<V> now = data;
    const auto moved = randomVectors(data.size(), 5, 66);
    std::vector<size_t> replaced;
    for (size_t i = 0; i < data.size(); ++i) {
      if (idOf(i) == ep || idx->level(idOf(i)) < 1) continue;
      idx->insert(idOf(i), moved[i], {});
      now[i] = moved[i];
      replaced.push_back(i);
    }
    ASSERT_GE(replaced.size(), 5u) << metric;
    for (size_t i : replaced) {
      const auto want = bruteForce(now, moved[i], 10, metric);
      const auto got = idx->searchEx(moved[i], 10, metric);
      ASSERT_EQ(got.size(), want.size()) << metric << " node " << i;
      for (size_t j = 0; j < got.size(); ++j) {
        EXPECT_EQ(got[j].distance, want[j].second) << metric << " node " << i << " #" << j;
      }
      EXPECT_GT(idx->neighbors(idOf(i), 0).size(), 1u) << metric << " node " << i;
    }
  }
}

TEST(HnswTest, IdZeroIsAnOrdinaryId) {
  auto idx = newHNSWIndex(2, 4, 20, DistanceMetric::dmEuclidean);
  idx->insert(0, V{0, 0}, {{"key", "zero"}});
  uint64_t ep = 99;
  ASSERT_TRUE(idx->entryPoint(ep));
  EXPECT_EQ(ep, 0u);
  for (uint64_t id = 1; id <= 30; ++id) {
    idx->insert(id, V{static_cast<float>(id), 1}, {});
  }
  EXPECT_EQ(idx->size(), 31u);
  auto hits = idx->searchEx(V{0.1f, 0}, 3, DistanceMetric::dmEuclidean);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].id, 0u);
  EXPECT_EQ(hits[0].metadata.at("key"), "zero");
  EXPECT_FALSE(idx->neighbors(0, 0).empty());  // node 0 was linked, not re-made the entry
}

TEST(HnswTest, LinkListsStayWithinBounds) {
  const int64_t m = 6;
  const auto data = randomVectors(1500, 6, 61);
  auto idx = build(data, DistanceMetric::dmEuclidean, m, 40);
  EXPECT_EQ(idx->mMax(), 2 * m);
  int64_t highest = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    const int64_t level = idx->level(idOf(i));
    ASSERT_GE(level, 0);
    ASSERT_LE(level, kMaxLevel);
    highest = std::max(highest, level);
    for (int64_t l = 0; l <= level; ++l) {
      const auto links = idx->neighbors(idOf(i), l);
      EXPECT_LE(links.size(), static_cast<size_t>(2 * m)) << i << " layer " << l;
      EXPECT_EQ(std::set<uint64_t>(links.begin(), links.end()).size(), links.size());
      for (uint64_t other : links) {
        ASSERT_TRUE(idx->contains(other));
        EXPECT_GE(idx->level(other), l);  // a link on layer l leads to a node on it
      }
    }
    EXPECT_TRUE(idx->neighbors(idOf(i), level + 1).empty());
  }
  EXPECT_EQ(idx->maxLevel(), highest);
  uint64_t ep = 0;
  ASSERT_TRUE(idx->entryPoint(ep));
  EXPECT_EQ(idx->level(ep), highest);
  // The newest node's own links come from the neighbour selection: at most m.
  idx->insert(777777, V(6, 0.5f), {});
  for (int64_t l = 0; l <= idx->level(777777); ++l) {
    EXPECT_LE(idx->neighbors(777777, l).size(), static_cast<size_t>(m));
  }
}

TEST(HnswTest, LevelsComeFromIdsAlone) {
  const auto data = randomVectors(300, 3, 71);
  auto a = build(data, DistanceMetric::dmCosine);
  auto other = build(randomVectors(50, 3, 72), DistanceMetric::dmCosine);  // another index in between
  auto b = build(data, DistanceMetric::dmCosine);
  // The same nodes inserted in the opposite order, then one replaced.
  auto reversed = newHNSWIndex(3, 16, 200, DistanceMetric::dmCosine);
  for (size_t i = data.size(); i-- > 0;) reversed->insert(idOf(i), data[i], {});
  reversed->insert(idOf(7), data[8], {});
  std::vector<size_t> perLevel(kMaxLevel + 1);
  for (size_t i = 0; i < data.size(); ++i) {
    const int64_t level = a->level(idOf(i));
    EXPECT_EQ(level, levelOfId(16, idOf(i))) << i;
    EXPECT_EQ(b->level(idOf(i)), level);
    EXPECT_EQ(reversed->level(idOf(i)), level);
    EXPECT_EQ(a->neighbors(idOf(i), 0), b->neighbors(idOf(i), 0));
    ++perLevel[static_cast<size_t>(level)];
  }
  // Geometric with p = 1/16: most nodes on layer 0, a few above it.
  EXPECT_GT(perLevel[0], 250u);
  EXPECT_GT(perLevel[1], 0u);
  // Neighbouring ids do not share one level draw.
  std::vector<size_t> consecutive(kMaxLevel + 1);
  for (uint64_t id = 0; id < 4096; ++id) ++consecutive[static_cast<size_t>(levelOfId(16, id))];
  EXPECT_GT(consecutive[1], 150u);
  EXPECT_LT(consecutive[1], 350u);
}

TEST(HnswTest, ConcurrentInsertsAndSearches) {
  auto idx = newHNSWIndex(4, 8, 32, DistanceMetric::dmEuclidean);
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const auto data = randomVectors(250, 4, 80 + t);
      for (size_t i = 0; i < data.size(); ++i) {
        idx->insert(t * 100000 + i, data[i], {});
        idx->searchEx(data[i], 3, DistanceMetric::dmEuclidean);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(idx->size(), 1000u);
  for (uint64_t t = 0; t < 4; ++t) {
    for (uint64_t i = 0; i < 250; ++i) EXPECT_TRUE(idx->contains(t * 100000 + i));
  }
  EXPECT_EQ(idx->searchEx(V{0, 0, 0, 0}, 10, DistanceMetric::dmEuclidean).size(), 10u);
}

}  // namespace
}  // namespace velmora::vec
