// HNSW index beside a plain model of the same algorithm: an unordered
// candidate list scanned for its minimum, a result list re-sorted after every
// addition, links kept as id lists. The index's faster structures must build
// the very same graph (every link list in the same order) and answer every
// search with the same ids and distances.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "velmoradb/vector/hnsw.h"

namespace velmora::vec {
namespace {

using V = std::vector<float>;
using Scored = std::pair<double, uint64_t>;

// Reference for the index under test. Insert and search both walk down from the entry point
// through searchLayer, and insert then joins the node to its nearest hits through link. The order
// of equal distances decides which nodes are followed, kept and pruned, so a change to any sort,
// comparison or removal here changes the expected graph.
class ModelIndex {
 public:
  ModelIndex(int64_t m, int64_t efc, DistanceMetric metric)
      : m_(m), mMax_(2 * m), efc_(efc), metric_(metric) {}

  // Finds the node's place on the layers above its own with a walk of width 1, then links it layer
  // by layer down to 0. The node enters the map first, because link looks up both ends there.
  void insert(uint64_t id, const V& v) {
    const int64_t level = levelOfId(m_, id);
    const auto layers = static_cast<size_t>(level) + 1;
    // A replaced node's previous lists stay walkable until each layer is
    // relinked.
    const bool replacing = nodes_.contains(id);
    std::vector<std::vector<uint64_t>> lists(layers);
    if (replacing) {
      lists = nodes_.at(id).links;
      lists.resize(std::max(lists.size(), layers));
    }
    nodes_[id] = Node{v, lists};
    // The first node has nothing to link to, so it only becomes the entry point.
    if (!hasEntry_) {
      hasEntry_ = true;
      entry_ = id;
      maxLevel_ = level;
      return;
    }
    uint64_t ep = entry_;
    for (int64_t l = maxLevel_; l > level; --l) {
      const auto r = searchLayer(ep, v, 1, l, metric_);
      if (!r.empty()) ep = r.front().second;
    }
    // Layers above the current top hold no other node. With a level of 3 and a top of 1, only
    // layers 1 and 0 are linked, and lists 2 and 3 stay empty.
    for (int64_t l = std::min(maxLevel_, level); l >= 0; --l) {
      const auto c = searchLayer(ep, v, efc_, l, metric_);
      // Cleared only after the search: when the entry point itself is replaced, the walk starts at
      // this node and would end there at once without its old links.
      if (replacing) nodes_.at(id).links[static_cast<size_t>(l)].clear();
      for (size_t i = 0; i < std::min(c.size(), static_cast<size_t>(m_)); ++i) {
        link(id, c[i].second, l);
      }
      if (!c.empty()) ep = c.front().second;
    }
    nodes_.at(id).links.resize(layers);
    // A node of equal level leaves the entry point where it is. The move comes after linking,
    // since the descent above starts from the old entry.
    if (level > maxLevel_) {
      entry_ = id;
      maxLevel_ = level;
    }
  }

  // Returns the whole final walk, not k hits, and callers cut it themselves. With efc 12, k 5 and
  // factor 2 the width stays 12; factor 10 makes it 50.
  std::vector<Scored> search(const V& q, int64_t k, int64_t widthFactor, DistanceMetric metric) {
    if (nodes_.empty()) return {};
    uint64_t ep = entry_;
    for (int64_t l = maxLevel_; l >= 1; --l) {
      const auto r = searchLayer(ep, q, 1, l, metric);
      if (!r.empty()) ep = r.front().second;
    }
    return searchLayer(ep, q, std::max(efc_, widthFactor * k), 0, metric);
  }

  uint64_t entry() const { return entry_; }
  int64_t maxLevel() const { return maxLevel_; }
  size_t size() const { return nodes_.size(); }
  int64_t level(uint64_t id) const { return static_cast<int64_t>(nodes_.at(id).links.size()) - 1; }
  const std::vector<uint64_t>& links(uint64_t id, int64_t l) const {
    return nodes_.at(id).links[static_cast<size_t>(l)];
  }

 private:
  // links[l] is the list for layer l, so the number of lists is the node's level plus one, even
  // where a list is empty.
  struct Node {
    V v;
    std::vector<std::vector<uint64_t>> links;
  };

  // Must be stable: equal distances keep their order of arrival, whereas comparing whole pairs
  // would order them by id.
  static void sortScored(std::vector<Scored>& s) {
    std::stable_sort(s.begin(), s.end(),
                     [](const Scored& a, const Scored& b) { return a.first < b.first; });
  }

  // Takes the nearest open candidate, scores its unseen neighbours and keeps the ef best results,
  // nearest first. The result holds at least one node, because the entry is scored before the walk
  // begins.
  std::vector<Scored> searchLayer(uint64_t entry, const V& q, int64_t ef, int64_t level,
                                  DistanceMetric metric) const {
    std::unordered_set<uint64_t> visited{entry};
    const double d0 = distance(q, nodes_.at(entry).v, metric);
    std::vector<Scored> candidates{{d0, entry}}, results{{d0, entry}};
    while (!candidates.empty()) {
      size_t best = 0;
      for (size_t i = 1; i < candidates.size(); ++i) {
        // Strictly less, so the frontmost of equal candidates is taken.
        if (candidates[i].first < candidates[best].first) best = i;
      }
      const Scored taken = candidates[best];
      // The last candidate fills the gap, which changes later ties: taking B from A, B, C, D
      // leaves A, D, C, so D now comes before C. Erasing in place would follow another path.
      candidates[best] = candidates.back();
      candidates.pop_back();
      // The taken candidate is the nearest one left, so once it lies beyond the worst of a full
      // result list, so do the others. At an equal distance the walk goes on.
      if (static_cast<int64_t>(results.size()) >= ef && taken.first > results.back().first) break;
      const auto& lists = nodes_.at(taken.second).links;
      if (static_cast<size_t>(level) >= lists.size()) continue;
      for (uint64_t id : lists[static_cast<size_t>(level)]) {
        if (!visited.insert(id).second) continue;
        const double d = distance(q, nodes_.at(id).v, metric);
        candidates.emplace_back(d, id);
        results.emplace_back(d, id);
        sortScored(results);
        // The newest of equal distances sorts last and is cut first: with ef 2 and results at 1
        // and 2, another node at 2 is dropped, though it stays a candidate.
        if (static_cast<int64_t>(results.size()) > ef) results.resize(static_cast<size_t>(ef));
      }
    }
    return results;
  }

  // Adds each node to the other's list but prunes only b's. Pruning can drop a again, leaving a
  // link from a to b alone.
  void link(uint64_t a, uint64_t b, int64_t level) {
    Node& na = nodes_.at(a);
    Node& nb = nodes_.at(b);
    const auto l = static_cast<size_t>(level);
    if (l >= na.links.size() || l >= nb.links.size()) return;
    auto& la = na.links[l];
    if (std::find(la.begin(), la.end(), b) == la.end()) la.push_back(b);
    auto& lb = nb.links[l];
    if (std::find(lb.begin(), lb.end(), a) == lb.end()) lb.push_back(a);
    // Up to mMax_ links a list keeps its order of arrival; the first one beyond rewrites it by
    // distance from b. With mMax_ 6, the seventh link leaves the six nearest, and a, added last,
    // loses a tie for sixth place.
    if (static_cast<int64_t>(lb.size()) <= mMax_) return;
    std::vector<Scored> scored;
    for (uint64_t x : lb) scored.emplace_back(distance(nb.v, nodes_.at(x).v, metric_), x);
    sortScored(scored);
    lb.clear();
    for (size_t i = 0; i < static_cast<size_t>(mMax_); ++i) lb.push_back(scored[i].second);
  }

  int64_t m_, mMax_, efc_;
  DistanceMetric metric_;
  std::unordered_map<uint64_t, Node> nodes_;
  // Needed beside entry_, because 0 is also a valid id.
  bool hasEntry_ = false;
  uint64_t entry_ = 0;
  int64_t maxLevel_ = 0;
};

// Coarse coordinates (multiples of 0.25 in a small box) make many equal
// distances, so the tie orders of the walk and of the pruning are exercised.
std::vector<V> coarseVectors(size_t n, size_t dim, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> u(-4, 4);
  std::vector<V> out(n, V(dim));
  for (auto& v : out) {
    // Gives nine values from -1 to 1 in steps of 0.25, all exact in floats, so equal coordinates
    // stay exactly equal.
    for (auto& x : v) x = static_cast<float>(u(gen)) * 0.25f;
  }
  return out;
}

TEST(HnswModelTest, SameGraphAndSameAnswersAsThePlainAlgorithm) {
  const DistanceMetric metrics[] = {DistanceMetric::dmCosine, DistanceMetric::dmEuclidean,
                                    DistanceMetric::dmDotProduct, DistanceMetric::dmManhattan};
  struct Case {
    int64_t m, efc;
    size_t n;
  };
  // m 3 draws many upper-layer nodes and prunes often at mMax 6; m 40 grows
  // layer-0 lists past the room the index first gives them.
  const Case cases[] = {{3, 12, 400}, {40, 60, 300}};
  for (const Case& c : cases) {
    for (DistanceMetric metric : metrics) {
      const int64_t m = c.m, efc = c.efc;
      auto idx = newHNSWIndex(4, m, efc, metric);
      ModelIndex model(m, efc, metric);
      const auto data = coarseVectors(c.n, 4, 17);
      std::vector<uint64_t> ids;
      std::unordered_map<uint64_t, V> latest;
      for (size_t i = 0; i < data.size(); ++i) {
        // Every tenth insert replaces an earlier id, the entry point among them.
        uint64_t id = i * 7919 + 3;
        if (i % 10 == 9) {
          // At i = 9 the pick is ids[279 % 9], the first id inserted. Replacements are not
          // appended, so `ids` stays free of duplicates.
          id = ids[(i * 31) % ids.size()];
          // At i = 49, 149 and so on the pick is overwritten with the index's current entry point.
          if (i % 100 == 49) {
            ASSERT_TRUE(idx->entryPoint(id));
          }
        } else {
          ids.push_back(id);
        }
        idx->insert(id, data[i], {{"odd", id % 2 == 1 ? "1" : "0"}});
        model.insert(id, data[i]);
        // Holds the newest vector of each id, which the restore below needs after replacements.
        latest[id] = data[i];
      }
      ASSERT_EQ(idx->size(), model.size()) << metric;
      uint64_t ep = 0;
      ASSERT_TRUE(idx->entryPoint(ep));
      EXPECT_EQ(ep, model.entry()) << metric;
      EXPECT_EQ(idx->maxLevel(), model.maxLevel()) << metric;
      for (uint64_t id : ids) {
        ASSERT_EQ(idx->level(id), model.level(id)) << metric << " id " << id;
        for (int64_t l = 0; l <= model.level(id); ++l) {
          // Whole lists are compared, so a different order of the same neighbours fails as well.
          EXPECT_EQ(idx->neighbors(id, l), model.links(id, l))
              << metric << " id " << id << " l " << l;
        }
      }

      for (const V& q : coarseVectors(25, 4, 18)) {
        for (int64_t k : {1, 5, 40}) {
          const auto want = model.search(q, k, 2, metric);
          const auto got = idx->searchEx(q, k, metric);
          // The model returns its full width, so only its first k hits are expected, or all of
          // them if the walk found fewer.
          ASSERT_EQ(got.size(), std::min(want.size(), static_cast<size_t>(k))) << metric;
          for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].id, want[i].second) << metric << " k " << k << " #" << i;
            EXPECT_EQ(got[i].distance, want[i].first) << metric << " k " << k << " #" << i;
          }
          // The filter sees the nodes of the wider walk in its order.
          const auto wide = model.search(q, k, 10, metric);
          std::vector<std::pair<uint64_t, double>> wantFiltered;
          for (const auto& [d, id] : wide) {
            // Takes the first k odd ids in walk order; if fewer turn up, the expected answer is
            // simply shorter.
            if (wantFiltered.size() < static_cast<size_t>(k) && id % 2 == 1) {
              wantFiltered.emplace_back(id, d);
            }
          }
          const auto gotFiltered = idx->searchWithFilter(
              q, k, [](const VectorMetadata& md) { return md.at("odd") == "1"; }, metric);
          EXPECT_EQ(gotFiltered, wantFiltered) << metric << " k " << k;
        }
      }

      // The graph taken out and put back into an empty index keeps every list.
      const HNSWGraph graph = idx->graph();
      std::vector<float> vectors;
      // Only the number of entries has to match the slots, since the restored index is compared by
      // its graph alone.
      std::vector<VectorMetadata> metadata(graph.ids.size());
      // The vectors must be laid end to end in the order of graph.ids, because restore receives
      // them without ids.
      for (uint64_t id : graph.ids)
        vectors.insert(vectors.end(), latest[id].begin(), latest[id].end());
      auto restored = newHNSWIndex(4, m, efc, metric);
      restored->restore(graph, vectors, metadata);
      EXPECT_EQ(restored->graph(), graph) << metric;
    }
  }
}

}  // namespace
}  // namespace velmora::vec
