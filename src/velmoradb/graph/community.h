// Louvain communities: the local-moving phase of the Louvain method run on its
// own over a graph's out-edges, each edge counting 1, with a modularity score.
#pragma once

#include <cstdint>
#include <memory>

#include "velmoradb/graph/graph.h"
#include "velmoradb/graph/ids.h"

namespace velmora::graph {

constexpr int64_t kLouvainMaxPasses = 100;
constexpr double kLouvainMinGain = 1e-10;

struct LouvainResult {
  // Every node and its community id, in node-table order. Ids are those given
  // at the start (the node at table position i starts in community i) and are
  // never renumbered, so they need not be contiguous.
  NodeMap<int64_t> communities;
  double modularity = 0.0;     // 0.0 without nodes or edges
  int64_t communityCount = 0;  // communities with at least one member
};

// Starts from one community per node, then makes passes (at most
// kLouvainMaxPasses, until a pass moves nothing) over the nodes in ascending id
// order. A node v scores each community c that one of its out-edges enters,
// other than its own, by kiIn/m - (Σtot(c)*ki)/(2m*m), where kiIn counts v's
// out-edges into c, Σtot(c) sums the out-degrees of c's members, ki is v's
// out-degree and m the edge count. v moves at once to the best community when
// that gain is above kLouvainMinGain; what v loses by leaving its own community
// is not weighed. Candidates are examined in the order v's out-edges first
// reach them, and only a strictly greater gain replaces the best so far.
//
// Modularity sums, over the non-empty communities in ascending id order,
// L/m - (D/(2m))^2 with L the out-edges inside the community and D the summed
// out-degrees of its members.
//
// Calls nodeCount, then takes the graph's lock for the rest of the run; the
// caller must not hold it. Raises nothing; the result is the caller's.
std::shared_ptr<LouvainResult> louvain(Graph& graph);

}  // namespace velmora::graph
