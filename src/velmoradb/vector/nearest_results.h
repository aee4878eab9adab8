// The result list of one HNSW layer walk: the `width` nearest entries seen so
// far, in the order of a list kept sorted by distance where each new entry
// goes after every equal one and an overflow drops the last. A max-heap over
// (distance, arrival) keeps that order in logarithmic time per entry: the
// entry the sorted list would drop is the greatest pair, and sorting the
// pairs at the end lists them as the sorted list would. A NaN distance has no
// place in that order, so from the first one on the list is kept sorted as
// such a list is, with its binary search, and answers as it would.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::vec {

class NearestResults {
 public:
  struct Entry {
    double dist;
    uint32_t arrival;
    uint32_t slot;
  };

  // An empty list for `width` >= 1 entries.
  void reset(size_t width) {
    width_ = width;
    entries_.clear();
    arrivals_ = 0;
    sortedList_ = false;
  }

  size_t size() const { return entries_.size(); }
  bool full() const { return entries_.size() >= width_; }
  // The distance of the last (worst) entry; only when size() > 0.
  double worst() const { return sortedList_ ? entries_.back().dist : entries_.front().dist; }

  // Adds an entry, dropping the last one when the list passes its width.
  void offer(double dist, uint32_t slot) {
    const Entry e{dist, arrivals_++, slot};
    if (!sortedList_ && std::isnan(dist)) {
      std::sort(entries_.begin(), entries_.end(), before);
      sortedList_ = true;
    }
    if (sortedList_) {
      auto at = std::upper_bound(entries_.begin(), entries_.end(), dist,
                                 [](double v, const Entry& x) { return v < x.dist; });
      entries_.insert(at, e);
      if (entries_.size() > width_) entries_.pop_back();
      return;
    }
    if (full()) {
      // Not nearer than the worst, it would go after it and be dropped.
      if (!(dist < entries_.front().dist)) return;
      std::pop_heap(entries_.begin(), entries_.end(), before);
      entries_.back() = e;
    } else {
      entries_.push_back(e);
    }
    std::push_heap(entries_.begin(), entries_.end(), before);
  }

  // The entries nearest first; only reset() may follow.
  const std::vector<Entry>& sorted() {
    if (!sortedList_) std::sort(entries_.begin(), entries_.end(), before);
    sortedList_ = true;
    return entries_;
  }

 private:
  static bool before(const Entry& a, const Entry& b) {
    if (a.dist != b.dist) return a.dist < b.dist;
    return a.arrival < b.arrival;
  }

  std::vector<Entry> entries_;  // a max-heap by before(), or the sorted list
  size_t width_ = 1;
  uint32_t arrivals_ = 0;
  bool sortedList_ = false;
};

}  // namespace velmora::vec
