// Louvain local moving with out-degree modularity.
#include "velmoradb/graph/community.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace velmora::graph {

// Copies the out-edges into packed arrays under the lock, sweeps the nodes to move them between
// communities, then fills the result from the same arrays. community, members and sigmaTot
// describe one assignment and have to change together on each move, since later gains and the
// score read them without recounting. kiIn is scratch that has to be all zero when a node's visit
// starts.
std::shared_ptr<LouvainResult> louvain(Graph& graph) {
  auto result = std::make_shared<LouvainResult>();
  // nodeCount locks and unlocks by itself, so it has to run before the guard below; the mutex is
  // not recursive.
  if (nodeCount(graph) == 0) return result;

  std::lock_guard guard(graph.lock());
  const size_t n = graph.nodeCountUnlocked();

  // Communities are indexed like node positions; the member lists are kept
  // as counts and degree totals, which is all the gains and the score need.
  std::vector<size_t> community(n);
  std::vector<int64_t> members(n, 1);
  std::vector<int64_t> sigmaTot(n);
  std::vector<int64_t> degree(n);
  // Out-edge targets as table positions, packed in list order.
  std::vector<size_t> outStart(n + 1, 0);
  std::vector<size_t> outTarget;
  outTarget.reserve(graph.edgeCountUnlocked());
  int64_t m = 0;
  for (size_t p = 0; p < n; ++p) {
    community[p] = p;
    for (const AdjEntry& e : graph.outAdjAt(p)) outTarget.push_back(e.neighborPos);
    // Out-degrees 2, 0 and 1 give outStart 0, 2, 2, 3; a node without out-edges gets an empty
    // range.
    outStart[p + 1] = outTarget.size();
    degree[p] = static_cast<int64_t>(outStart[p + 1] - outStart[p]);
    sigmaTot[p] = degree[p];
    m += degree[p];
  }
  // May be 0, but then no node has candidates and the score is skipped, so nothing divides by it.
  const double dm = static_cast<double>(m);

  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return toU64(graph.nodeTable()[a].id) < toU64(graph.nodeTable()[b].id);
  });

  std::vector<int64_t> kiIn(n, 0);  // per community, for the node being visited
  std::vector<size_t> candidates;
  bool improved = true;
  for (int64_t pass = 0; improved && pass < kLouvainMaxPasses; ++pass) {
    improved = false;
    for (size_t v : order) {
      const size_t cur = community[v];
      candidates.clear();
      for (size_t k = outStart[v]; k < outStart[v + 1]; ++k) {
        size_t c = community[outTarget[k]];
        if (c == cur) continue;
        // Only the first edge into c lists it, so parallel edges add weight without a duplicate
        // candidate.
        if (kiIn[c]++ == 0) candidates.push_back(c);
      }
      if (candidates.empty()) continue;

      const double ki = static_cast<double>(degree[v]);
      size_t best = cur;
      double bestGain = 0.0;
      for (size_t c : candidates) {
        double gain = static_cast<double>(kiIn[c]) / dm;
        // With just a->b and b->a, m is 2 and a's gain for b's community is 1/2 - (1*1)/(4*2) =
        // 0.375.
        gain -= (static_cast<double>(sigmaTot[c]) * ki) / ((dm + dm) * dm);
        if (gain > bestGain) {
          best = c;
          bestGain = gain;
        }
        // Restores the all-zero state by touching the candidates only.
        kiIn[c] = 0;
      }
      if (best != cur && bestGain > kLouvainMinGain) {
        --members[cur];
        sigmaTot[cur] -= degree[v];
        ++members[best];
        sigmaTot[best] += degree[v];
        community[v] = best;
        improved = true;
      }
    }
  }

  result->communities.reserve(n);
  for (size_t p = 0; p < n; ++p) {
    result->communities.set(graph.nodeTable()[p].id, static_cast<int64_t>(community[p]));
  }
  for (size_t c = 0; c < n; ++c) {
    if (members[c] > 0) ++result->communityCount;
  }
  if (m > 0) {
    std::vector<int64_t> inside(n, 0);
    for (size_t v = 0; v < n; ++v) {
      for (size_t k = outStart[v]; k < outStart[v + 1]; ++k) {
        if (community[outTarget[k]] == community[v]) ++inside[community[v]];
      }
    }
    double q = 0.0;
    for (size_t c = 0; c < n; ++c) {
      if (members[c] == 0) continue;
      double share = static_cast<double>(sigmaTot[c]) / (dm + dm);
      // In the two-node example both nodes end in one community, which scores 2/2 - (2/4)^2 =
      // 0.75.
      q += static_cast<double>(inside[c]) / dm - share * share;
    }
    result->modularity = q;
  }
  return result;
}

}  // namespace velmora::graph
