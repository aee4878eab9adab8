// Taking the link structure out of an HNSW index and putting it back: an
// index file holds the graph, the rows hold the vectors and metadata.
#include <algorithm>
#include <cstring>

#include "velmoradb/core/errors.h"
#include "velmoradb/vector/hnsw.h"

namespace velmora::vec {

uint64_t vectorHash(std::span<const float> vector) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (float f : vector) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    for (int i = 0; i < 4; ++i) {
      h ^= (bits >> (8 * i)) & 0xFF;
      h *= 0x100000001b3ULL;
    }
  }
  return h;
}

HNSWGraph HNSWIndex::graph() const {
  std::lock_guard guard(lock_);
  HNSWGraph g;
  g.ids.reserve(nodes_.size());
  g.vectorHashes.reserve(nodes_.size());
  g.links.reserve(nodes_.size());
  for (size_t s = 0; s < nodes_.size(); ++s) {
    g.ids.push_back(nodes_[s].id);
    g.vectorHashes.push_back(vectorHash({vectorOf(static_cast<uint32_t>(s)), dim_}));
    g.links.push_back(nodes_[s].links);
  }
  g.entrySlot = entrySlot_;
  g.maxLevel = maxLevel_;
  g.dim = dim_;
  return g;
}

namespace {

[[noreturn]] void unsound(const std::string& what) { throw ValueError("Unsound HNSW graph: " + what); }

}  // namespace

void HNSWIndex::restore(HNSWGraph graph, std::vector<float> vectors, std::vector<VectorMetadata> metadata) {
  std::lock_guard guard(lock_);
  if (hasEntry_ || !nodes_.empty()) unsound("the index is not empty");
  const size_t n = graph.ids.size();
  if (graph.links.size() != n || metadata.size() != n) unsound("node counts disagree");
  if (n == 0) return;
  if (graph.dim == 0 || vectors.size() / graph.dim != n || vectors.size() % graph.dim != 0)
    unsound("vector lengths disagree");
  if (graph.entrySlot >= n) unsound("entry point out of range");
  const auto limit = static_cast<size_t>(std::max<int64_t>(mMax_, 0));
  std::unordered_map<uint64_t, uint32_t> slotOf;
  slotOf.reserve(n);
  std::vector<uint32_t> sorted;
  for (size_t s = 0; s < n; ++s) {
    if (!slotOf.emplace(graph.ids[s], static_cast<uint32_t>(s)).second) unsound("an id holds two slots");
    const auto& layers = graph.links[s];
    if (static_cast<int64_t>(layers.size()) != levelOfId(m_, graph.ids[s]) + 1) unsound("a level differs");
    if (static_cast<int64_t>(layers.size()) - 1 > graph.maxLevel) unsound("a node above the entry point");
    for (const auto& list : layers) {
      if (list.size() > limit) unsound("a link list is too long");
      sorted.assign(list.begin(), list.end());
      std::sort(sorted.begin(), sorted.end());
      if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) unsound("a link list repeats a node");
      if (!sorted.empty() && sorted.back() >= n) unsound("a link to no node");
    }
  }
  if (static_cast<int64_t>(graph.links[graph.entrySlot].size()) - 1 != graph.maxLevel)
    unsound("the entry point is not on the top level");

  nodes_.resize(n);
  for (size_t s = 0; s < n; ++s) {
    nodes_[s].id = graph.ids[s];
    nodes_[s].metadata = std::move(metadata[s]);
    nodes_[s].links = std::move(graph.links[s]);
  }
  vectors_ = std::move(vectors);
  dim_ = graph.dim;
  slotOf_ = std::move(slotOf);
  visitMark_.assign(n, 0);
  visitEpoch_ = 0;
  hasEntry_ = true;
  entrySlot_ = graph.entrySlot;
  maxLevel_ = graph.maxLevel;
}

}  // namespace velmora::vec
