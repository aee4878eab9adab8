// Visited marks for walks over a graph's node-table positions whose cost
// follows the nodes a walk reaches, not the size of the graph.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::graph {

// One stamp per node-table position, kept from walk to walk: a position is
// marked in the current walk when its stamp equals the walk's number, so
// starting a walk clears nothing. The stamps grow with the graph; only when
// the walk number wraps around are they all cleared once.
// Not thread-safe: a graph's marks are used under the graph's lock, by one
// walk at a time.
class VisitMarks {
 public:
  // `firstWalk` is the number the walk before the first one had; the default
  // suits every use but a test of the wrap-around.
  explicit VisitMarks(uint32_t firstWalk = 0) : walk_(firstWalk) {}

  // Starts a walk over positions [0, positions): nothing is marked.
  void startWalk(size_t positions) {
    if (stamps_.size() < positions) stamps_.resize(positions, 0);
    if (++walk_ == 0) {
      std::fill(stamps_.begin(), stamps_.end(), 0);
      walk_ = 1;
    }
  }
  bool marked(size_t pos) const { return stamps_[pos] == walk_; }
  void mark(size_t pos) { stamps_[pos] = walk_; }

 private:
  std::vector<uint32_t> stamps_;
  uint32_t walk_;
};

}  // namespace velmora::graph
