// The layer-0 link lists of an HNSW index in one fixed-stride array: slot s
// keeps its link count and links at s * stride, so that a walk finds a node's
// list by arithmetic on its slot, with one read from memory instead of a
// chain of pointers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "velmoradb/vector/large_pages.h"

namespace velmora::vec {

class BaseLayer {
 public:
  // Room for `capacity` links per list before the array is laid out again.
  explicit BaseLayer(size_t capacity = 0) : cap_(capacity), stride_(capacity + 1) {}

  size_t size() const { return words_.size() / stride_; }
  void clear() { words_.clear(); }
  void reserve(size_t slots) { words_.reserve(slots * stride_); }
  // A new slot at the end, with no links.
  void addSlot() { words_.resize(words_.size() + stride_, 0); }

  std::span<const uint32_t> list(uint32_t slot) const {
    const uint32_t* at = words_.data() + static_cast<size_t>(slot) * stride_;
    return {at + 1, at[0]};
  }

  // Replaces the slot's list.
  void assign(uint32_t slot, std::span<const uint32_t> links) {
    if (links.size() > cap_) widen(links.size());
    uint32_t* at = words_.data() + static_cast<size_t>(slot) * stride_;
    at[0] = static_cast<uint32_t>(links.size());
    std::copy(links.begin(), links.end(), at + 1);
  }

  void push(uint32_t slot, uint32_t link) {
    const size_t n = words_[static_cast<size_t>(slot) * stride_];
    if (n == cap_) widen(n + 1);
    uint32_t* at = words_.data() + static_cast<size_t>(slot) * stride_;
    at[1 + n] = link;
    at[0] = static_cast<uint32_t>(n + 1);
  }

  // Asks for the slot's list ahead of the walk reaching it.
  void prefetch(uint32_t slot) const {
    const char* p =
        reinterpret_cast<const char*>(words_.data() + static_cast<size_t>(slot) * stride_);
    const size_t bytes = std::min<size_t>(stride_ * sizeof(uint32_t), 256);
    for (size_t b = 0; b < bytes; b += 64) __builtin_prefetch(p + b);
  }

 private:
  // Lays the lists out again with room for at least `need` links each. The
  // room doubles, so a list that keeps growing costs amortised constant time.
  void widen(size_t need) {
    const size_t cap = std::max(need, 2 * cap_);
    const size_t n = size();
    Words words(n * (cap + 1), 0);
    for (size_t s = 0; s < n; ++s) {
      const uint32_t* from = words_.data() + s * stride_;
      std::copy(from, from + 1 + from[0], words.data() + s * (cap + 1));
    }
    words_ = std::move(words);
    cap_ = cap;
    stride_ = cap + 1;
  }

  using Words = std::vector<uint32_t, LargePageAllocator<uint32_t>>;
  Words words_;
  size_t cap_;
  size_t stride_;
};

}  // namespace velmora::vec
