// PageRank power iteration with a fixed number of rounds and no convergence test.
#include "velmoradb/graph/pagerank.h"

#include <vector>

namespace velmora::graph {

NodeMap<double> pageRank(Graph& graph, int64_t iterations, double damping) {
  std::lock_guard guard(graph.lock());
  NodeMap<double> result;
  const size_t n = graph.nodeCountUnlocked();
  if (n == 0) return result;

  const double count = static_cast<double>(n);
  // Sources of each node's in-edges as table positions, packed in list order,
  // so the rounds read small arrays instead of the adjacency entries.
  std::vector<size_t> inStart(n + 1, 0);
  std::vector<size_t> inSource;
  inSource.reserve(graph.edgeCountUnlocked());
  std::vector<double> outDegree(n, 0.0);
  for (size_t p = 0; p < n; ++p) {
    outDegree[p] = static_cast<double>(graph.outAdjAt(p).size());
    for (const AdjEntry& e : graph.inAdjAt(p)) inSource.push_back(e.neighborPos);
    inStart[p + 1] = inSource.size();
  }

  std::vector<double> rank(n, 1.0 / count);
  std::vector<double> next(n, 0.0);
  std::vector<double> share(n, 0.0);  // (rank(u) * d) / outdeg(u), the same for every edge of u
  for (int64_t it = 0; it < iterations; ++it) {
    double dangling = 0.0;
    for (size_t p = 0; p < n; ++p) {
      if (outDegree[p] == 0.0) {
        dangling += rank[p];
      } else {
        share[p] = (rank[p] * damping) / outDegree[p];
      }
    }
    const double base = (1.0 - damping) / count;
    const double spread = (dangling * damping) / count;
    for (size_t v = 0; v < n; ++v) {
      double r = base;
      r = r + spread;
      // The source of an in-edge has at least that edge in its out list.
      for (size_t k = inStart[v]; k < inStart[v + 1]; ++k) r = r + share[inSource[k]];
      next[v] = r;
    }
    rank.swap(next);
  }

  result.reserve(n);
  for (size_t p = 0; p < n; ++p) result.set(graph.nodeTable()[p].id, rank[p]);
  return result;
}

}  // namespace velmora::graph
