// A flat, open-addressing set of key views used by the store's scans to
// remember which keys a newer source already decided. No allocation per key.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace velmora {

// The viewed bytes must outlive the set. Not thread-safe.
class KeyViewSet {
 public:
  explicit KeyViewSet(size_t expected = 16) { rehash(capacityFor(expected)); }

  // Adds key; false when it was already present.
  bool insert(std::string_view key) {
    if ((count_ + 1) * 4 > slots_.size() * 3) rehash(slots_.size() * 2);
    uint64_t h = hashOf(key) | kUsed;
    size_t mask = slots_.size() - 1;
    for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.hash == 0) {
        s = Slot{h, key};
        ++count_;
        return true;
      }
      if (s.hash == h && s.key == key) return false;
    }
  }

 private:
  // A used slot has the top bit of its hash set; 0 marks a free slot.
  static constexpr uint64_t kUsed = uint64_t(1) << 63;
  struct Slot {
    uint64_t hash = 0;
    std::string_view key;
  };
  static uint64_t hashOf(std::string_view key) {
    // std::hash of a view, with its bits mixed so linear probing spreads well.
    uint64_t h = std::hash<std::string_view>{}(key);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
  }
  static size_t capacityFor(size_t n) {
    // The expectation counts every version of a key; growth covers the rest.
    n = std::min<size_t>(n, size_t(1) << 20);
    size_t c = 16;
    while (c * 3 < n * 4 + 4) c *= 2;
    return c;
  }
  void rehash(size_t capacity) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(capacity, Slot{});
    size_t mask = capacity - 1;
    for (const Slot& s : old) {
      if (s.hash == 0) continue;
      size_t i = size_t(s.hash) & mask;
      while (slots_[i].hash != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace velmora
