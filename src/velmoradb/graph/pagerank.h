// PageRank by power iteration over a graph's directed edges, the rank of nodes
// without outgoing edges spread evenly over all nodes.
#pragma once

#include <cstdint>

#include "velmoradb/graph/graph.h"
#include "velmoradb/graph/ids.h"

namespace velmora::graph {

// The iteration count and damping that graph traversal plans use for the
// algorithm names "pagerank" and "page_rank"; they list the nodes by falling
// rank with a stable sort, so equal ranks keep the result's order.
constexpr int64_t kPageRankIterations = 20;
constexpr double kPageRankDamping = 0.85;

// Ranks of every node, in node-table order (empty for a graph without nodes).
// Every node starts at 1/N; each of `iterations` rounds (none when 0 or less)
// gives node v the rank (1-d)/N + (dangling*d)/N + sum over v's in-edges, in
// list order, of (rank(u)*d)/outdeg(u), where dangling is the summed rank of the
// nodes without out-edges. Terms are added one by one in exactly that order.
// Edge weights and labels are not used; parallel edges count once per copy.
// Takes the graph's lock for the whole call; raises nothing.
NodeMap<double> pageRank(Graph& graph, int64_t iterations, double damping);

}  // namespace velmora::graph
