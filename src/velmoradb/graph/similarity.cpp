// Jaccard and Adamic-Adar node similarity.
#include "velmoradb/graph/similarity.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace velmora::graph {

namespace {

// The neighbour sets of one node as table positions: the out-neighbours in the
// order their first edge was added, and sorted copies for membership tests.
struct Neighborhood {
  // Adamic-Adar adds its terms in this order. Floating-point sums depend on order, so iterating
  // outSorted instead could change the last digits of a score.
  std::vector<size_t> outInOrder;
  std::vector<size_t> outSorted;
  std::vector<size_t> allSorted;  // out- and in-neighbours together
};

// Sorting comes first because std::unique drops only adjacent duplicates; parallel edges thus
// leave one entry per neighbour.
void sortUnique(std::vector<size_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

Neighborhood neighborhoodAt(const Graph& graph, size_t pos) {
  Neighborhood n;
  for (const AdjEntry& e : graph.outAdjAt(pos)) n.outSorted.push_back(e.neighborPos);
  // Copied while outSorted is still the raw edge list; each vector is sorted and stripped of
  // duplicates below, once the in-neighbours are appended to this one.
  n.allSorted = n.outSorted;
  for (const AdjEntry& e : graph.inAdjAt(pos)) n.allSorted.push_back(e.neighborPos);
  sortUnique(n.outSorted);
  sortUnique(n.allSorted);
  // First occurrences in list order; a slot of the sorted copy marks each seen.
  std::vector<char> seen(n.outSorted.size(), 0);
  for (const AdjEntry& e : graph.outAdjAt(pos)) {
    // Every out-neighbour was put into outSorted above, so the search always lands on an equal
    // element and slot is a valid index without an end check.
    auto it = std::lower_bound(n.outSorted.begin(), n.outSorted.end(), e.neighborPos);
    size_t slot = static_cast<size_t>(it - n.outSorted.begin());
    if (seen[slot]) continue;
    seen[slot] = 1;
    n.outInOrder.push_back(e.neighborPos);
  }
  return n;
}

Neighborhood neighborhoodOf(const Graph& graph, NodeId id) {
  auto pos = graph.nodePosition(id);
  return pos ? neighborhoodAt(graph, *pos) : Neighborhood{};
}

bool containsSorted(const std::vector<size_t>& sorted, size_t value) {
  return std::binary_search(sorted.begin(), sorted.end(), value);
}

double jaccardScore(const Neighborhood& a, const Neighborhood& b) {
  // Two empty sets would make the union 0 and the division below 0/0, a NaN.
  if (a.allSorted.empty() && b.allSorted.empty()) return 0.0;
  size_t common = 0;
  auto ia = a.allSorted.begin();
  auto ib = b.allSorted.begin();
  // Merge walk in linear time; it relies on both lists being sorted and free of duplicates. For
  // {1,2,5} and {2,5,7} it counts 2 common entries, so the union is 3 + 3 - 2 = 4 and the score
  // 0.5.
  while (ia != a.allSorted.end() && ib != b.allSorted.end()) {
    if (*ia < *ib) {
      ++ia;
    } else if (*ib < *ia) {
      ++ib;
    } else {
      ++common;
      ++ia;
      ++ib;
    }
  }
  size_t unionSize = a.allSorted.size() + b.allSorted.size() - common;
  return static_cast<double>(common) / static_cast<double>(unionSize);
}

double adamicAdarScore(const Graph& graph, const Neighborhood& a, const Neighborhood& b) {
  double score = 0.0;
  for (size_t z : a.outInOrder) {
    if (!containsSorted(b.outSorted, z)) continue;
    // Counts edges, not distinct neighbours: two parallel edges out of z give k = 2, which adds 1
    // / ln 2, about 1.44.
    double k = static_cast<double>(graph.outAdjAt(z).size());
    if (k > 1.0) score = score + 1.0 / std::log(k);
  }
  return score;
}

}  // namespace

std::string_view toString(SimilarityMetric metric) {
  switch (metric) {
    case SimilarityMetric::jaccard:
      return "jaccard";
    case SimilarityMetric::adamicAdar:
      return "adamicAdar";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& os, SimilarityMetric metric) {
  return os << toString(metric);
}

SimilarityMetric similarityMetricFromName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "adamic_adar" || lower == "adamic-adar") return SimilarityMetric::adamicAdar;
  return SimilarityMetric::jaccard;
}

double jaccardSimilarityUnlocked(const Graph& graph, NodeId a, NodeId b) {
  return jaccardScore(neighborhoodOf(graph, a), neighborhoodOf(graph, b));
}

double adamicAdarSimilarityUnlocked(const Graph& graph, NodeId a, NodeId b) {
  return adamicAdarScore(graph, neighborhoodOf(graph, a), neighborhoodOf(graph, b));
}

std::vector<SimilarityPair> similarityNodes(Graph& graph, SimilarityMetric metric) {
  // Held through building and scoring, because the sets store table positions that must still name
  // the same nodes when the ids are read.
  std::lock_guard guard(graph.lock());
  const size_t n = graph.nodeCountUnlocked();
  // Each node's sets are built once instead of once per pair.
  std::vector<Neighborhood> hoods;
  hoods.reserve(n);
  for (size_t p = 0; p < n; ++p) hoods.push_back(neighborhoodAt(graph, p));

  std::vector<SimilarityPair> result;
  for (size_t i = 0; i < n; ++i) {
    // Starting at i + 1 skips self-pairs and mirrored pairs: 4 nodes give 6 pairs.
    for (size_t j = i + 1; j < n; ++j) {
      double score = metric == SimilarityMetric::adamicAdar
                         ? adamicAdarScore(graph, hoods[i], hoods[j])
                         : jaccardScore(hoods[i], hoods[j]);
      // Also drops Adamic-Adar pairs whose common out-neighbours all have an out-degree of 1 or
      // less.
      if (score > 0.0) {
        result.push_back({graph.nodeTable()[i].id, graph.nodeTable()[j].id, score});
      }
    }
  }
  return result;
}

}  // namespace velmora::graph
