// Deterministic walk co-occurrence embedding.
#include "velmoradb/graph/embedding.h"

#include <algorithm>
#include <string>
#include <utility>

#include "velmoradb/core/errors.h"

namespace velmora::graph {

NodeMap<std::vector<float>> node2vec(Graph& graph, int64_t dims, int64_t walkLength,
                                     int64_t numWalks) {
  if (dims > kMaxEmbeddingDims) {
    throw ValueError("Embedding dimension too large: " + std::to_string(dims) + " (at most " +
                     std::to_string(kMaxEmbeddingDims) + ")");
  }
  const size_t width = dims < 0 ? 0 : static_cast<size_t>(dims);

  std::lock_guard guard(graph.lock());
  NodeMap<std::vector<float>> result;
  const size_t n = graph.nodeCountUnlocked();
  if (n == 0) return result;

  // Every step runs along one edge, so the co-occurrence of two nodes is the
  // step count of the edges between them: count steps per edge id.
  std::vector<int64_t> edgeSteps(graph.edgeCountUnlocked() + 1, 0);
  for (size_t start = 0; start < n; ++start) {
    for (int64_t w = 0; w < numWalks; ++w) {
      size_t cur = start;
      for (int64_t step = 0; step < walkLength; ++step) {
        const std::vector<AdjEntry>& list = graph.outAdjAt(cur);
        if (list.empty()) break;
        uint64_t at =
            (static_cast<uint64_t>(step) * 17 + static_cast<uint64_t>(w) * 31) % list.size();
        const AdjEntry& e = list[at];
        ++edgeSteps[toU64(e.edgeId)];
        cur = e.neighborPos;
      }
    }
  }

  result.reserve(n);
  std::vector<std::pair<size_t, int64_t>> row;  // (column, count), merged per column
  for (size_t i = 0; i < n; ++i) {
    // Row i: steps out of i count at their target, steps into i at their
    // source; a self-loop shows in both lists and so counts twice.
    row.clear();
    for (const AdjEntry& e : graph.outAdjAt(i))
      row.emplace_back(e.neighborPos, edgeSteps[toU64(e.edgeId)]);
    for (const AdjEntry& e : graph.inAdjAt(i))
      row.emplace_back(e.neighborPos, edgeSteps[toU64(e.edgeId)]);
    std::sort(row.begin(), row.end());
    size_t merged = 0;
    for (size_t k = 0; k < row.size(); ++k) {
      if (merged > 0 && row[merged - 1].first == row[k].first) {
        row[merged - 1].second += row[k].second;
      } else {
        row[merged++] = row[k];
      }
    }
    row.resize(merged);

    int64_t total = 0;
    for (const auto& [col, count] : row) {
      if (col != i) total += count;
    }

    std::vector<float> vec(width, 0.01f);
    if (total > 0) {
      const float denom = static_cast<float>(total);
      auto it = row.begin();
      for (size_t d = 0; d < width; ++d) {
        size_t col = std::min(7 * i + d, n - 1);
        while (it != row.end() && it->first < col) ++it;
        int64_t count = (it != row.end() && it->first == col) ? it->second : 0;
        vec[d] = static_cast<float>(count) / denom;
      }
    }
    result.set(graph.nodeTable()[i].id, std::move(vec));
  }
  return result;
}

}  // namespace velmora::graph
