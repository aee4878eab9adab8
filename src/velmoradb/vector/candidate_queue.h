// The candidate list of one HNSW layer walk: an unordered list from which the
// nearest entry is taken (the one nearest the front among equal distances)
// and whose hole is filled by the last entry. A heap over list positions finds
// that entry in logarithmic time while keeping exactly the same tie order.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace velmora::vec {

class CandidateQueue {
 public:
  void clear() {
    list_.clear();
    heap_.clear();
  }

  // Appends a candidate. An untracked one stays in the list (it still takes
  // part in the moves that fix positions) but is never offered by popNearest:
  // the caller marks only candidates that the walk can no longer expand.
  void push(double dist, uint32_t slot, bool tracked) {
    const auto pos = static_cast<uint32_t>(list_.size());
    list_.push_back(Entry{dist, slot, kNone});
    if (tracked) {
      list_[pos].heapIdx = static_cast<uint32_t>(heap_.size());
      heap_.push_back(pos);
      siftUp(list_[pos].heapIdx);
    }
  }

  bool hasTracked() const { return !heap_.empty(); }

  // The slot popNearest would take next; only when hasTracked().
  uint32_t nearestSlot() const { return list_[heap_[0]].slot; }

  // Takes out the tracked candidate of least (distance, position).
  std::pair<double, uint32_t> popNearest() {
    const uint32_t pos = heap_[0];
    const std::pair<double, uint32_t> taken{list_[pos].dist, list_[pos].slot};
    removeHeapAt(0);
    const auto last = static_cast<uint32_t>(list_.size() - 1);
    if (pos != last) {
      list_[pos] = list_[last];
      if (list_[pos].heapIdx != kNone) {
        heap_[list_[pos].heapIdx] = pos;
        siftUp(list_[pos].heapIdx);  // its position only got smaller
      }
    }
    list_.pop_back();
    return taken;
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Entry {
    double dist;
    uint32_t slot;
    uint32_t heapIdx;
  };

  bool less(uint32_t posA, uint32_t posB) const {
    const double a = list_[posA].dist, b = list_[posB].dist;
    if (a < b) return true;
    if (b < a) return false;
    return posA < posB;
  }

  void place(uint32_t heapIdx, uint32_t pos) {
    heap_[heapIdx] = pos;
    list_[pos].heapIdx = heapIdx;
  }

  void siftUp(uint32_t i) {
    const uint32_t pos = heap_[i];
    while (i > 0) {
      const uint32_t parent = (i - 1) / 2;
      if (!less(pos, heap_[parent])) break;
      place(i, heap_[parent]);
      i = parent;
    }
    place(i, pos);
  }

  void siftDown(uint32_t i) {
    const uint32_t pos = heap_[i];
    const auto n = static_cast<uint32_t>(heap_.size());
    while (true) {
      uint32_t child = 2 * i + 1;
      if (child >= n) break;
      if (child + 1 < n && less(heap_[child + 1], heap_[child])) ++child;
      if (!less(heap_[child], pos)) break;
      place(i, heap_[child]);
      i = child;
    }
    place(i, pos);
  }

  void removeHeapAt(uint32_t i) {
    list_[heap_[i]].heapIdx = kNone;
    const uint32_t lastPos = heap_.back();
    heap_.pop_back();
    if (i < heap_.size()) {
      place(i, lastPos);
      siftDown(i);
      siftUp(list_[lastPos].heapIdx);
    }
  }

  std::vector<Entry> list_;
  std::vector<uint32_t> heap_;  // list positions, a binary min-heap by less()
};

}  // namespace velmora::vec
