// Walk co-occurrence node embedding: deterministic walks over outgoing edges
// count how often nodes follow each other; each node's vector is read off its
// row of those counts.
#pragma once

#include <cstdint>
#include <vector>

#include "velmoradb/graph/graph.h"
#include "velmoradb/graph/ids.h"

namespace velmora::graph {

// The node2vec_embed built-in calls node2vec(graph, dims, kEmbedWalkLength,
// kEmbedNumWalks), dims defaulting to kDefaultEmbeddingDims.
constexpr int64_t kDefaultEmbeddingDims = 64;
constexpr int64_t kEmbedWalkLength = 10;
constexpr int64_t kEmbedNumWalks = 5;
// Largest dimension count accepted: vectors cost nodes x dims floats.
constexpr int64_t kMaxEmbeddingDims = 4096;

// One vector of max(dims, 0) floats per node, in node-table order.
//
// Walks: from every node in node-table order, numWalks walks (w = 0, 1, ...)
// of up to walkLength steps; at step s the walk leaves cur along the entry at
// position (17*s + 31*w) mod |outAdj(cur)| and ends at a node without
// out-edges. Every step adds 1 to cooc[cur][next] and to cooc[next][cur].
//
// Vectors: for the node at table position i, total = the sum of row i without
// its diagonal. When total > 0, component d is cooc[i][min(7*i + d, n-1)] /
// total in float32; otherwise every component is 0.01f.
//
// A negative dims gives empty vectors; dims above kMaxEmbeddingDims raises
// ValueError. Takes the graph's lock for the whole call. Counts are kept per
// edge rather than as an n x n table, so memory grows with the edge count.
NodeMap<std::vector<float>> node2vec(Graph& graph, int64_t dims, int64_t walkLength,
                                     int64_t numWalks);

}  // namespace velmora::graph
