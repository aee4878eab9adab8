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
  using Stamp = uint16_t;

  // The marks of one walk, read and set through a copy of the stamps'
  // address and the walk's number, so a walk's inner loop keeps both at hand.
  // Valid until the next startWalk.
  class Walk {
   public:
    bool marked(size_t pos) const { return stamps_[pos] == number_; }
    void mark(size_t pos) { stamps_[pos] = number_; }

   private:
    friend class VisitMarks;
    Walk(Stamp* stamps, Stamp number) : stamps_(stamps), number_(number) {}
    Stamp* stamps_;
    Stamp number_;
  };

  // `firstWalk` is the number the walk before the first one had; the default
  // suits every use but a test of the wrap-around.
  explicit VisitMarks(Stamp firstWalk = 0) : walk_(firstWalk) {}

  // Starts a walk over positions [0, positions): nothing is marked.
  Walk startWalk(size_t positions) {
    if (stamps_.size() < positions) stamps_.resize(positions, 0);
    if (++walk_ == 0) {
      std::fill(stamps_.begin(), stamps_.end(), 0);
      walk_ = 1;
    }
    return Walk(stamps_.data(), walk_);
  }

 private:
  std::vector<Stamp> stamps_;
  Stamp walk_;
};

}  // namespace velmora::graph
