// Taking the link structure out of an HNSW index and putting it back: an
// index file holds the graph, the rows hold the vectors and metadata.
#include <algorithm>
#include <cstring>

#include "velmoradb/core/errors.h"
#include "velmoradb/vector/hnsw.h"

namespace velmora::vec {

// Bytes are taken from the low end of each float's bits by shifting, so the result doesn't depend
// on the machine's byte order. Equality is by bits, not value: 0.0 and -0.0 hash differently. An
// empty vector yields the start value.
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
    const auto slot = static_cast<uint32_t>(s);
    std::vector<std::vector<uint32_t>> layers;
    layers.reserve(layersOf(slot));
    const std::span<const uint32_t> base = base_.list(slot);
    // Layer 0 lives apart in base_, so it goes in first and upper[i] lands at index i + 1; restore
    // splits the lists the same way.
    layers.emplace_back(base.begin(), base.end());
    for (const auto& list : nodes_[s].upper) layers.push_back(list);
    g.links.push_back(std::move(layers));
  }
  g.entrySlot = entrySlot_;
  g.maxLevel = maxLevel_;
  g.dim = dim_;
  return g;
}

HNSWGraph withoutNodes(const HNSWGraph& graph, const std::vector<bool>& gone, std::span<const float> vectors,
                       int64_t mMax, DistanceMetric metric) {
  const size_t n = graph.ids.size();
  const size_t dim = graph.dim;
  const auto limit = static_cast<size_t>(std::max<int64_t>(mMax, 0));
  // A slot past the end of `gone` counts as kept, and a link to no slot as not removed, so such a
  // link survives the filtering below.
  auto removed = [&](uint32_t s) { return s < n && s < gone.size() && gone[s]; };
  auto vectorAt = [&](uint32_t s) { return vectors.subspan(static_cast<size_t>(s) * dim, dim); };
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> newSlot(n, kNone);
  HNSWGraph out;
  out.dim = dim;
  // Numbering finishes before any link is renamed, because a link may lead to a later slot. With
  // the middle of three nodes gone, newSlot is {0, kNone, 1}.
  for (size_t s = 0; s < n; ++s) {
    if (removed(static_cast<uint32_t>(s))) continue;
    newSlot[s] = static_cast<uint32_t>(out.ids.size());
    out.ids.push_back(graph.ids[s]);
    out.vectorHashes.push_back(graph.vectorHashes[s]);
  }
  out.links.reserve(out.ids.size());
  std::vector<uint32_t> list;
  for (size_t s = 0; s < n; ++s) {
    if (newSlot[s] == kNone) continue;
    const auto self = static_cast<uint32_t>(s);
    std::vector<std::vector<uint32_t>> layers;
    layers.reserve(graph.links[s].size());
    for (size_t l = 0; l < graph.links[s].size(); ++l) {
      const std::vector<uint32_t>& old = graph.links[s][l];
      list.clear();
      for (uint32_t x : old)
        if (!removed(x)) list.push_back(x);
      // Taken before replacements are added: a list that lost nothing is never pruned, even if
      // it's already over the limit.
      const bool repaired = list.size() != old.size();
      // Replacement goes one step only; a removed node's link to another removed node isn't
      // followed. If node 0 holds {1, 2}, node 1 is gone and held {0, 2, 3}, the list starts as
      // {2}, skips 0 as itself and 2 as held, and ends as {2, 3}.
      for (uint32_t d : old) {
        if (!removed(d) || l >= graph.links[d].size()) continue;
        for (uint32_t x : graph.links[d][l])
          if (!removed(x) && x != self && std::find(list.begin(), list.end(), x) == list.end()) list.push_back(x);
      }
      // Pruning reads the vector of every listed slot, so a list with a link to no slot is left at
      // full length.
      if (repaired && list.size() > limit && std::all_of(list.begin(), list.end(), [&](uint32_t x) { return x < n; })) {
        std::vector<std::pair<double, uint32_t>> scored;
        scored.reserve(list.size());
        for (uint32_t x : list) scored.emplace_back(distance(vectorAt(self), vectorAt(x), metric), x);
        std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        list.clear();
        for (size_t i = 0; i < limit; ++i) list.push_back(scored[i].second);
      }
      std::vector<uint32_t> renamed;
      renamed.reserve(list.size());
      // A link to no slot becomes the count of kept nodes, the first number that names none, so it
      // stays invalid after renumbering.
      for (uint32_t x : list) renamed.push_back(x < n ? newSlot[x] : static_cast<uint32_t>(out.ids.size()));
      layers.push_back(std::move(renamed));
    }
    out.links.push_back(std::move(layers));
  }
  if (out.ids.empty()) return out;
  if (graph.entrySlot < n && newSlot[graph.entrySlot] != kNone) {
    out.entrySlot = newSlot[graph.entrySlot];
    out.maxLevel = graph.maxLevel;
  } else {
    // The strict comparison keeps the earliest slot among equals: layer counts 1, 3, 3 give slot 1
    // and maxLevel 2.
    out.entrySlot = 0;
    for (uint32_t s = 1; s < out.ids.size(); ++s)
      if (out.links[s].size() > out.links[out.entrySlot].size()) out.entrySlot = s;
    out.maxLevel = static_cast<int64_t>(out.links[out.entrySlot].size()) - 1;
  }
  return out;
}

namespace {

[[noreturn]] void unsound(const std::string& what) { throw ValueError("Unsound HNSW graph: " + what); }

}  // namespace

// Every check runs on the arguments and local variables before the first member is written, which
// is how a refused graph leaves the index empty.
void HNSWIndex::restore(HNSWGraph graph, std::vector<float> vectors, std::vector<VectorMetadata> metadata) {
  std::lock_guard guard(lock_);
  if (hasEntry_ || !nodes_.empty()) unsound("the index is not empty");
  const size_t n = graph.ids.size();
  if (graph.links.size() != n || metadata.size() != n) unsound("node counts disagree");
  if (n == 0) return;
  // Dividing avoids the overflow that n * dim could have, and testing for zero first keeps the
  // division defined. For n = 3 and dim = 4, 12 floats pass and 13 leave a remainder.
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
    // Levels start at 0, so passing this also proves that layers[0] exists, which the filling loop
    // relies on.
    if (static_cast<int64_t>(layers.size()) != levelOfId(m_, graph.ids[s]) + 1) unsound("a level differs");
    if (static_cast<int64_t>(layers.size()) - 1 > graph.maxLevel) unsound("a node above the entry point");
    for (const auto& list : layers) {
      if (list.size() > limit) unsound("a link list is too long");
      // Sorting a copy preserves the stored link order, brings duplicates together and puts the
      // largest slot last, so one comparison covers the range check.
      sorted.assign(list.begin(), list.end());
      std::sort(sorted.begin(), sorted.end());
      if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) unsound("a link list repeats a node");
      if (!sorted.empty() && sorted.back() >= n) unsound("a link to no node");
    }
  }
  if (static_cast<int64_t>(graph.links[graph.entrySlot].size()) - 1 != graph.maxLevel)
    unsound("the entry point is not on the top level");

  nodes_.resize(n);
  base_.clear();
  base_.reserve(n);
  for (size_t s = 0; s < n; ++s) {
    auto& layers = graph.links[s];
    nodes_[s].id = graph.ids[s];
    nodes_[s].metadata = std::move(metadata[s]);
    base_.addSlot();
    base_.assign(static_cast<uint32_t>(s), layers[0]);
    // The lists are moved out one by one, upper[i] taking layer i + 1.
    nodes_[s].upper.assign(std::make_move_iterator(layers.begin() + 1),
                           std::make_move_iterator(layers.end()));
  }
  vectors_.assign(vectors.begin(), vectors.end());
  dim_ = graph.dim;
  slotOf_ = std::move(slotOf);
  visitMark_.assign(n, 0);
  visitEpoch_ = 0;
  hasEntry_ = true;
  entrySlot_ = graph.entrySlot;
  maxLevel_ = graph.maxLevel;
}

}  // namespace velmora::vec
