// Node similarity over neighbourhoods: Jaccard over in- and out-neighbours and
// Adamic-Adar over common out-neighbours, for every pair of distinct nodes.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

#include "velmoradb/graph/graph.h"
#include "velmoradb/graph/ids.h"

namespace velmora::graph {

enum class SimilarityMetric : uint8_t {
  jaccard = 0,     // |A ∩ B| / |A ∪ B| over the combined in- and out-neighbour sets
  adamicAdar = 1,  // sum of 1 / ln(outdeg z) over common out-neighbours z
};

std::string_view toString(SimilarityMetric metric);
std::ostream& operator<<(std::ostream& os, SimilarityMetric metric);

// The metric a name selects, as the similarity_nodes built-in reads it: the
// name lower-cased (ASCII) "adamic_adar" or "adamic-adar" selects adamicAdar,
// any other name (including none) selects jaccard.
SimilarityMetric similarityMetricFromName(std::string_view name);

struct SimilarityPair {
  NodeId first{};
  NodeId second{};
  double score = 0.0;
  bool operator==(const SimilarityPair&) const = default;
};

// Scores every unordered pair of distinct nodes once, the node earlier in
// node-table order first, and returns the pairs scoring strictly above 0.0 in
// loop order (not sorted by score). Cost is quadratic in the node count. Takes
// the graph's lock for the whole call; raises nothing.
std::vector<SimilarityPair> similarityNodes(Graph& graph, SimilarityMetric metric);

// The two measures for one pair; they take no lock, so the caller holds
// graph.lock(). An id that is not a node has no neighbours.
//
// Jaccard: 0.0 when both neighbour sets are empty. A set may hold the node
// itself (self-loop) or the other node of the pair (an edge between them).
double jaccardSimilarityUnlocked(const Graph& graph, NodeId a, NodeId b);

// Adamic-Adar: a common out-neighbour z adds 1 / ln(k), k its out-degree, only
// when k is above 1, so every score stays finite (k = 1 would divide by ln 1 =
// 0). Terms are added in the order a's out-edges first reach them.
double adamicAdarSimilarityUnlocked(const Graph& graph, NodeId a, NodeId b);

}  // namespace velmora::graph
