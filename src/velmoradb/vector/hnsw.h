// In-memory HNSW (hierarchical navigable small world) index for approximate
// nearest-neighbour search over 32-bit float vectors, with optional metadata
// filtering of the hits.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmoradb/vector/base_layer.h"
#include "velmoradb/vector/candidate_queue.h"
#include "velmoradb/vector/distance.h"
#include "velmoradb/vector/large_pages.h"
#include "velmoradb/vector/level_rng.h"
#include "velmoradb/vector/nearest_results.h"
#include "velmoradb/vector/query_distance.h"

namespace velmora::vec {

using VectorMetadata = std::map<std::string, std::string>;
using MetadataFilter = std::function<bool(const VectorMetadata&)>;

// The link structure of an index without its vectors and metadata: what an
// index file keeps so that an open need not build the graph again. Nodes are
// numbered by slot (insertion order); links name slots.
struct HNSWGraph {
  std::vector<uint64_t> ids;           // by slot
  std::vector<uint64_t> vectorHashes;  // by slot: vectorHash of the node's vector
  std::vector<std::vector<std::vector<uint32_t>>> links;  // by slot, one list per layer 0..level
  uint32_t entrySlot = 0;              // meaningful only when ids is not empty
  int64_t maxLevel = 0;
  uint64_t dim = 0;                    // length of every vector

  bool operator==(const HNSWGraph&) const = default;
};

// A 64-bit hash of a vector's float bits (FNV-1a over the bytes).
uint64_t vectorHash(std::span<const float> vector);

// The graph without the nodes marked in `gone`, the others keeping their
// order and renumbered. A node that linked to a removed node on a layer
// takes in its place the removed node's links on that layer that lead to a
// kept node other than itself and that it does not hold yet; a list that
// then holds more than mMax links keeps the mMax nearest under `metric`,
// nearest first (stable). `vectors` holds graph.dim floats per old slot; a
// removed slot's are never read. The entry point moves, when removed, to the
// first kept node of the highest level left. Links that lead to no slot are
// left for restore to refuse.
HNSWGraph withoutNodes(const HNSWGraph& graph, const std::vector<bool>& gone, std::span<const float> vectors,
                       int64_t mMax, DistanceMetric metric);

struct VectorSearchResult {
  uint64_t id = 0;
  double distance = 0.0;
  VectorMetadata metadata;  // a copy of the node's map
};

// One index over one vector column, shared by reference. Every public
// operation holds the index's non-recursive mutex for its whole run (also the
// metadata filter, which must therefore not call back into the same index).
//
// Invariants: every id in a link list is a node of the index (nodes are never
// removed); a link list holds no id twice; all stored vectors have the same
// length (an insert of another length into a non-empty index is refused
// before anything changes); the index is empty exactly when it has no entry
// point, so id 0 is an ordinary id.
class HNSWIndex {
 public:
  HNSWIndex(int64_t dimensions, int64_t m, int64_t efConstruction, DistanceMetric metric);
  HNSWIndex(const HNSWIndex&) = delete;
  HNSWIndex& operator=(const HNSWIndex&) = delete;

  // Adds node `id`, or replaces it: the node gets the level drawn from its id
  // (levelOfId: the same inserts in the same order build the same graph in
  // any index and any run) and fresh links (its previous links only guide the
  // searches that make them), while links that other nodes hold to `id` now
  // lead to it.
  // Measures with the index's own metric. Raises ValueError "Vector dimension
  // mismatch: <new> != <stored>" when the index holds vectors of another
  // length, leaving the index unchanged.
  void insert(uint64_t id, std::span<const float> vector, const VectorMetadata& metadata);

  // Up to k nearest nodes under `metric`, nearest first; layer 0 is searched
  // with width max(efConstruction, 2k). A query of the wrong length raises the
  // dimension error.
  std::vector<VectorSearchResult> searchEx(std::span<const float> query, int64_t k,
                                           DistanceMetric metric);

  // Up to k (id, distance) pairs, nearest first, of nodes whose metadata
  // `filter` accepts, chosen among the max(efConstruction, 10k) nearest that
  // layer 0 yields.
  std::vector<std::pair<uint64_t, double>> searchWithFilter(std::span<const float> query,
                                                            int64_t k,
                                                            const MetadataFilter& filter,
                                                            DistanceMetric metric);

  // A copy of the link structure, taken under the lock.
  HNSWGraph graph() const;

  // Fills an empty index with `graph`, whose slot s gets the vector
  // vectors[s * graph.dim ..] and metadata[s]. Raises ValueError, leaving the
  // index empty, when the index is not empty or the graph is not one this
  // index could have built: sizes that disagree, a link to no slot, a list
  // longer than mMax or naming one slot twice, a node whose layer count is
  // not its id's level plus one, an entry point below another node's level,
  // or two slots of one id. Vectors are not compared with the hashes; the
  // caller decides which nodes still hold the vector they were linked with.
  void restore(HNSWGraph graph, std::vector<float> vectors, std::vector<VectorMetadata> metadata);

  // Read-only views, each taken under the lock.
  size_t size() const;
  bool contains(uint64_t id) const;
  // The node's level, or -1 when absent.
  int64_t level(uint64_t id) const;
  // The node's links on `layer` (empty when absent or above its level).
  std::vector<uint64_t> neighbors(uint64_t id, int64_t layer) const;
  // The id of the entry point; false when the index is empty.
  bool entryPoint(uint64_t& id) const;
  int64_t maxLevel() const;

  int64_t dimensions() const { return dimensions_; }
  int64_t m() const { return m_; }
  int64_t mMax() const { return mMax_; }
  int64_t efConstruction() const { return efConstruction_; }
  DistanceMetric metric() const { return metric_; }

 private:
  struct Scored {
    double dist;
    uint32_t slot;
  };
  struct Node {
    uint64_t id;
    VectorMetadata metadata;
    std::vector<std::vector<uint32_t>> upper;  // one list per layer 1..level; layer 0 is in base_
  };
  const float* vectorOf(uint32_t slot) const {
    return vectors_.data() + static_cast<size_t>(slot) * dim_;
  }
  // The number of layers the node has lists on (its level plus one).
  size_t layersOf(uint32_t slot) const { return nodes_[slot].upper.size() + 1; }
  // The node's links on `layer`; empty above its level.
  std::span<const uint32_t> linksOf(uint32_t slot, size_t layer) const {
    if (layer == 0) return base_.list(slot);
    const auto& upper = nodes_[slot].upper;
    if (layer > upper.size()) return {};
    return upper[layer - 1];
  }
  void setLinks(uint32_t slot, size_t layer, std::span<const uint32_t> links);
  void pushLink(uint32_t slot, size_t layer, uint32_t link);
  void checkQuery(std::span<const float> query) const;
  // The walk compares order keys (QueryDistance::key), not distances: a
  // Scored found by a layer search holds its slot's key.
  // Keys of the given slots, in their order, into out[0..slots.size()).
  void measure(const QueryDistance& dist, std::span<const uint32_t> slots, double* out) const;
  // The found nodes with their exact distances, nearest first (stable), for
  // the caller to see.
  std::vector<Scored> exactly(const QueryDistance& dist, std::vector<Scored> found) const;
  // The walk's results, nearest first, in found_ (valid until the next walk).
  const std::vector<Scored>& searchLayer(uint32_t entry, const QueryDistance& dist, int64_t ef,
                                         int64_t layer);
  uint32_t descend(const QueryDistance& dist, int64_t downTo);
  void addBidirectionalLink(uint32_t a, uint32_t b, int64_t layer);
  const std::vector<Scored>& searchBase(std::span<const float> query, int64_t ef,
                                        DistanceMetric metric);

  const int64_t dimensions_;  // recorded only; the stored vectors set the length
  const int64_t m_;
  const int64_t mMax_;
  const int64_t efConstruction_;
  const DistanceMetric metric_;

  std::vector<Node> nodes_;                       // by slot
  BaseLayer base_;                                // layer-0 links by slot
  std::vector<float, LargePageAllocator<float>> vectors_;  // slot-major, dim_ floats each
  size_t dim_ = 0;                                // length of every stored vector
  std::unordered_map<uint64_t, uint32_t> slotOf_;  // id -> slot
  bool hasEntry_ = false;
  uint32_t entrySlot_ = 0;
  int64_t maxLevel_ = 0;

  // Scratch of the layer walk, kept to avoid reallocation per search.
  std::vector<uint32_t> visitMark_;
  uint32_t visitEpoch_ = 0;
  CandidateQueue candidates_;
  NearestResults results_;
  std::vector<Scored> found_;
  std::vector<uint32_t> fresh_;       // unvisited links of the node being expanded
  std::vector<double> freshDist_;     // and their distances
  std::vector<uint32_t> linkScratch_;  // a list being pruned

  mutable std::mutex lock_;
};

std::shared_ptr<HNSWIndex> newHNSWIndex(int64_t dimensions, int64_t m, int64_t efConstruction,
                                        DistanceMetric metric);

}  // namespace velmora::vec
