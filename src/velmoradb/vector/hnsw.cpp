// HNSW insertion and search. A search descends greedily (width 1) through the
// upper layers and walks layer 0 with a wide candidate list; an insert links
// the new node on every layer from its drawn level down to 0.
#include "velmoradb/vector/hnsw.h"

#include <algorithm>
#include <limits>

#include "velmoradb/core/errors.h"

namespace velmora::vec {

namespace {

[[noreturn]] void throwMismatch(size_t a, size_t b) {
  throw ValueError("Vector dimension mismatch: " + std::to_string(a) + " != " + std::to_string(b));
}

// The layer-0 lists start with room for mMax links, up to this many; a
// longer list (an index made with a huge m) widens them all as it grows.
constexpr int64_t kBaseRoom = 64;

// k * factor (factor > 0), saturated instead of overflowing.
int64_t scaled(int64_t k, int64_t factor) {
  if (k > std::numeric_limits<int64_t>::max() / factor) return std::numeric_limits<int64_t>::max();
  if (k < std::numeric_limits<int64_t>::min() / factor) return std::numeric_limits<int64_t>::min();
  return k * factor;
}

}  // namespace

HNSWIndex::HNSWIndex(int64_t dimensions, int64_t m, int64_t efConstruction, DistanceMetric metric)
    : dimensions_(dimensions),
      m_(m),
      mMax_(scaled(m, 2)),
      efConstruction_(efConstruction),
      metric_(metric),
      base_(static_cast<size_t>(std::clamp<int64_t>(mMax_, 0, kBaseRoom))) {
  nodes_.reserve(32);
  slotOf_.reserve(32);
}

std::shared_ptr<HNSWIndex> newHNSWIndex(int64_t dimensions, int64_t m, int64_t efConstruction,
                                        DistanceMetric metric) {
  return std::make_shared<HNSWIndex>(dimensions, m, efConstruction, metric);
}

void HNSWIndex::checkQuery(std::span<const float> query) const {
  if (query.size() != dim_) throwMismatch(query.size(), dim_);
}

void HNSWIndex::measure(const QueryDistance& dist, std::span<const uint32_t> slots,
                        double* out) const {
  // The vectors lie wherever their slots put them, so each is a fresh read
  // from memory. The first line of the vector two places ahead is asked for
  // while this one is measured: one place ahead leaves too little time for
  // the read, and the hardware follows a vector's further lines by itself.
  constexpr size_t kAhead = 2;
  auto prefetch = [&](uint32_t slot) { __builtin_prefetch(vectorOf(slot)); };
  for (size_t i = 0; i < kAhead && i < slots.size(); ++i) prefetch(slots[i]);
  for (size_t i = 0; i < slots.size(); ++i) {
    if (i + kAhead < slots.size()) prefetch(slots[i + kAhead]);
    out[i] = dist.key(vectorOf(slots[i]));
  }
}

std::vector<HNSWIndex::Scored> HNSWIndex::exactly(const QueryDistance& dist,
                                                  std::vector<Scored> found) const {
  size_t i = 0;
  for (; i + 4 <= found.size(); i += 4) {
    const float* v[4] = {vectorOf(found[i].slot), vectorOf(found[i + 1].slot),
                         vectorOf(found[i + 2].slot), vectorOf(found[i + 3].slot)};
    double d[4];
    dist.four(v, d);
    for (size_t k = 0; k < 4; ++k) found[i + k].dist = d[k];
  }
  for (; i < found.size(); ++i) found[i].dist = dist(vectorOf(found[i].slot));
  std::stable_sort(found.begin(), found.end(),
                   [](const Scored& p, const Scored& q) { return p.dist < q.dist; });
  return found;
}

const std::vector<HNSWIndex::Scored>& HNSWIndex::searchLayer(uint32_t entry,
                                                             const QueryDistance& dist, int64_t ef,
                                                             int64_t layer) {
  if (++visitEpoch_ == 0) {
    std::fill(visitMark_.begin(), visitMark_.end(), 0);
    visitEpoch_ = 1;
  }
  const auto width = static_cast<size_t>(ef);
  visitMark_[entry] = visitEpoch_;
  const double d0 = dist.key(vectorOf(entry));
  CandidateQueue& candidates = candidates_;
  candidates.clear();
  candidates.push(d0, entry, true);
  NearestResults& results = results_;
  results.reset(width);
  results.offer(d0, entry);

  while (candidates.hasTracked()) {
    const auto [takenDist, taken] = candidates.popNearest();
    if (results.full() && takenDist > results.worst()) break;
    // The list of the candidate likely expanded next is fetched while this
    // one's links are measured.
    if (layer == 0 && candidates.hasTracked()) base_.prefetch(candidates.nearestSlot());
    // A link list holds no id twice, so marking its unvisited ids up front is
    // the same as marking each one as it is reached.
    fresh_.clear();
    for (uint32_t next : linksOf(taken, static_cast<size_t>(layer))) {
      if (visitMark_[next] == visitEpoch_) continue;
      visitMark_[next] = visitEpoch_;
      fresh_.push_back(next);
    }
    freshDist_.resize(fresh_.size());
    measure(dist, fresh_, freshDist_.data());
    for (size_t j = 0; j < fresh_.size(); ++j) {
      const double d = freshDist_[j];
      // An entry goes after every equal distance, as a stable re-sort of the
      // appended list would put it.
      results.offer(d, fresh_[j]);
      // Once the results are full, a candidate beyond the worst result can
      // never be expanded (the worst only improves); it only keeps its place.
      const bool expandable = !results.full() || d <= results.worst();
      candidates.push(d, fresh_[j], expandable);
    }
  }
  found_.clear();
  for (const NearestResults::Entry& e : results.sorted()) found_.push_back(Scored{e.dist, e.slot});
  return found_;
}

uint32_t HNSWIndex::descend(const QueryDistance& dist, int64_t downTo) {
  uint32_t ep = entrySlot_;
  for (int64_t l = maxLevel_; l >= downTo; --l) {
    const std::vector<Scored>& r = searchLayer(ep, dist, 1, l);
    if (!r.empty()) ep = r.front().slot;
  }
  return ep;
}

void HNSWIndex::setLinks(uint32_t slot, size_t layer, std::span<const uint32_t> links) {
  if (layer == 0) return base_.assign(slot, links);
  nodes_[slot].upper[layer - 1].assign(links.begin(), links.end());
}

void HNSWIndex::pushLink(uint32_t slot, size_t layer, uint32_t link) {
  if (layer == 0) return base_.push(slot, link);
  nodes_[slot].upper[layer - 1].push_back(link);
}

void HNSWIndex::addBidirectionalLink(uint32_t a, uint32_t b, int64_t layer) {
  const auto l = static_cast<size_t>(layer);
  if (l >= layersOf(a) || l >= layersOf(b)) return;
  auto holds = [&](uint32_t owner, uint32_t x) {
    const std::span<const uint32_t> list = linksOf(owner, l);
    return std::find(list.begin(), list.end(), x) != list.end();
  };
  if (!holds(a, b)) pushLink(a, l, b);
  if (holds(b, a)) return;

  // B's list is within the limit until a joins it; a list that would pass
  // the limit keeps its limit nearest, nearest first.
  const auto limit = static_cast<size_t>(std::max<int64_t>(mMax_, 0));
  const std::span<const uint32_t> listB = linksOf(b, l);
  if (listB.size() + 1 <= limit) return pushLink(b, l, a);
  linkScratch_.assign(listB.begin(), listB.end());
  linkScratch_.push_back(a);
  const QueryDistance dist({vectorOf(b), dim_}, metric_);
  std::vector<double> d(linkScratch_.size());
  measure(dist, linkScratch_, d.data());
  std::vector<Scored> scored;
  scored.reserve(linkScratch_.size());
  for (size_t i = 0; i < linkScratch_.size(); ++i) scored.push_back(Scored{d[i], linkScratch_[i]});
  std::stable_sort(scored.begin(), scored.end(),
                   [](const Scored& p, const Scored& q) { return p.dist < q.dist; });
  linkScratch_.clear();
  for (size_t i = 0; i < limit; ++i) linkScratch_.push_back(scored[i].slot);
  setLinks(b, l, linkScratch_);
}

void HNSWIndex::insert(uint64_t id, std::span<const float> vector, const VectorMetadata& metadata) {
  std::lock_guard guard(lock_);
  auto found = slotOf_.find(id);
  const bool replacing = found != slotOf_.end();
  // Replacing the only node cannot meet another stored vector, so it may
  // change the length; any other insert must match the stored vectors.
  const bool soleReplacement = replacing && nodes_.size() == 1;
  if (hasEntry_ && !soleReplacement && vector.size() != dim_) throwMismatch(vector.size(), dim_);

  const int64_t level = levelOfId(m_, id);
  uint32_t slot;
  if (!hasEntry_ || soleReplacement) {
    dim_ = vector.size();
    vectors_.assign(vector.begin(), vector.end());
  }
  if (replacing) {
    slot = found->second;
    std::copy(vector.begin(), vector.end(), vectors_.begin() + static_cast<size_t>(slot) * dim_);
  } else {
    slot = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(Node{});
    base_.addSlot();
    if (hasEntry_) vectors_.insert(vectors_.end(), vector.begin(), vector.end());
    slotOf_.emplace(id, slot);
    visitMark_.push_back(0);
  }
  Node& node = nodes_[slot];
  node.id = id;
  node.metadata = metadata;
  // A replaced node keeps its previous lists walkable until the insert
  // relinks each layer. With fresh (empty) lists it would be a dead end for
  // the insert's own searches: they start at the entry point, and they reach
  // the node through the links other nodes still hold to it, at distance 0,
  // so the next layer's search would start from it and link it only to
  // itself, cutting off every later search that passes through it. The links
  // it is left with are made exactly as for any new node.
  const auto upperLayers = static_cast<size_t>(level);
  if (replacing) {
    node.upper.resize(std::max(node.upper.size(), upperLayers));
  } else {
    node.upper.assign(upperLayers, {});
  }

  if (!hasEntry_) {
    hasEntry_ = true;
    entrySlot_ = slot;
    maxLevel_ = level;
    return;
  }

  const QueryDistance dist(vector, metric_);
  uint32_t ep = descend(dist, level + 1);
  const int64_t width = std::max<int64_t>(efConstruction_, 1);
  const auto keep = static_cast<size_t>(std::max<int64_t>(m_, 0));
  for (int64_t l = std::min(maxLevel_, level); l >= 0; --l) {
    // Linking measures but walks no layer, so the walk's results stay put.
    const std::vector<Scored>& c = searchLayer(ep, dist, width, l);
    if (replacing) setLinks(slot, static_cast<size_t>(l), {});
    const size_t n = std::min(c.size(), keep);
    for (size_t i = 0; i < n; ++i) addBidirectionalLink(slot, c[i].slot, l);
    if (!c.empty()) ep = c.front().slot;
  }
  if (replacing) nodes_[slot].upper.resize(upperLayers);
  if (level > maxLevel_) {
    entrySlot_ = slot;
    maxLevel_ = level;
  }
}

const std::vector<HNSWIndex::Scored>& HNSWIndex::searchBase(std::span<const float> query,
                                                            int64_t ef, DistanceMetric metric) {
  checkQuery(query);
  const QueryDistance dist(query, metric);
  const uint32_t ep = descend(dist, 1);
  return searchLayer(ep, dist, std::max<int64_t>(ef, 1), 0);
}

std::vector<VectorSearchResult> HNSWIndex::searchEx(std::span<const float> query, int64_t k,
                                                    DistanceMetric metric) {
  std::lock_guard guard(lock_);
  if (!hasEntry_ || k < 1) return {};
  const std::vector<Scored>& walked =
      searchBase(query, std::max(efConstruction_, scaled(k, 2)), metric);
  std::vector<Scored> r(
      walked.begin(),
      walked.begin() + static_cast<ptrdiff_t>(std::min(walked.size(), static_cast<size_t>(k))));
  r = exactly(QueryDistance(query, metric), std::move(r));
  const size_t n = r.size();
  std::vector<VectorSearchResult> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const Node& node = nodes_[r[i].slot];
    out.push_back(VectorSearchResult{node.id, r[i].dist, node.metadata});
  }
  return out;
}

std::vector<std::pair<uint64_t, double>> HNSWIndex::searchWithFilter(std::span<const float> query,
                                                                     int64_t k,
                                                                     const MetadataFilter& filter,
                                                                     DistanceMetric metric) {
  std::lock_guard guard(lock_);
  if (!hasEntry_ || k < 1) return {};
  const std::vector<Scored>& r =
      searchBase(query, std::max(efConstruction_, scaled(k, 10)), metric);
  std::vector<Scored> kept;
  for (const Scored& s : r) {
    if (kept.size() >= static_cast<size_t>(k)) break;
    if (filter(nodes_[s.slot].metadata)) kept.push_back(s);
  }
  std::vector<std::pair<uint64_t, double>> out;
  for (const Scored& s : exactly(QueryDistance(query, metric), std::move(kept)))
    out.emplace_back(nodes_[s.slot].id, s.dist);
  return out;
}

size_t HNSWIndex::size() const {
  std::lock_guard guard(lock_);
  return nodes_.size();
}

bool HNSWIndex::contains(uint64_t id) const {
  std::lock_guard guard(lock_);
  return slotOf_.contains(id);
}

int64_t HNSWIndex::level(uint64_t id) const {
  std::lock_guard guard(lock_);
  auto it = slotOf_.find(id);
  if (it == slotOf_.end()) return -1;
  return static_cast<int64_t>(layersOf(it->second)) - 1;
}

std::vector<uint64_t> HNSWIndex::neighbors(uint64_t id, int64_t layer) const {
  std::lock_guard guard(lock_);
  auto it = slotOf_.find(id);
  if (it == slotOf_.end() || layer < 0) return {};
  std::vector<uint64_t> ids;
  for (uint32_t slot : linksOf(it->second, static_cast<size_t>(layer)))
    ids.push_back(nodes_[slot].id);
  return ids;
}

bool HNSWIndex::entryPoint(uint64_t& id) const {
  std::lock_guard guard(lock_);
  if (hasEntry_) id = nodes_[entrySlot_].id;
  return hasEntry_;
}

int64_t HNSWIndex::maxLevel() const {
  std::lock_guard guard(lock_);
  return maxLevel_;
}

}  // namespace velmora::vec
