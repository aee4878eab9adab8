// The memtable: the in-memory, key-ordered write buffer of an LSM tree, and
// Entry, the record shared by memtables, SSTables and the store's scans.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// One stored record. Tombstones carry an empty value and deleted true.
struct Entry {
  std::string key;
  std::string value;
  int64_t timestamp = 0;
  bool deleted = false;
  bool operator==(const Entry&) const = default;
};

// Byte-wise key order (unsigned bytes, a proper prefix first), comparing
// eight bytes at a time: the memtable compares short keys many times per
// write, where a library call per comparison shows.
struct KeyLess {
  using is_transparent = void;
  static bool less(std::string_view a, std::string_view b) { return compare(a, b) < 0; }
  // Three-way form of the order: negative, zero or positive.
  static int compare(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) {
        if constexpr (std::endian::native == std::endian::little) {
          x = __builtin_bswap64(x);
          y = __builtin_bswap64(y);
        }
        return x < y ? -1 : 1;
      }
    }
    for (; i < n; ++i) {
      if (a[i] != b[i]) return uint8_t(a[i]) < uint8_t(b[i]) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  }
  bool operator()(std::string_view a, std::string_view b) const { return less(a, b); }
};

// Accounted size of an entry: key and value bytes plus a fixed charge of 16.
inline int64_t accountedSize(size_t keyLen, size_t valueLen) {
  return int64_t(keyLen) + int64_t(valueLen) + 16;
}

// A plain value (copies copy the entries); no lock of its own, the store
// guards it with its tree lock. Keys are unique and ordered byte-wise
// (unsigned bytes, a proper prefix first).
// Invariant: size() is the sum of the accounted sizes of all entries; put of a
// new key never takes it above maxSize(), a replacement or putAlways may.
// The entries live in a balanced tree, so a random insert costs O(log n); key
// and value bytes live in the table's own blocks of memory (one allocation
// per many entries), so the views of items() and find() stay valid until the
// table is changed, replaced or destroyed. A value is replaced in place when
// it fits the room of the one before, else moved to room twice as large, so
// rewriting one key many times takes bounded memory.
class MemTable {
 public:
  struct Slot {
    std::string_view value;
    int64_t timestamp = 0;
    bool deleted = false;
    size_t room = 0;  // bytes reserved for the value at value.data()
  };
  using Map = std::map<std::string_view, Slot, KeyLess>;

  explicit MemTable(int64_t maxSize = 0) : maxSize_(maxSize) {}
  MemTable(const MemTable& other);
  MemTable& operator=(const MemTable& other);
  // The source is left empty, with no room in the blocks it gave away.
  MemTable(MemTable&& other) noexcept;
  MemTable& operator=(MemTable&& other) noexcept;

  // Stores the entry (new key or replacement); false when it does not fit,
  // in which case nothing changes.
  bool put(std::string_view key, std::string_view value, int64_t timestamp, bool deleted);
  // Stores the entry whatever the budget: the writes of one batch stay in
  // one memtable.
  void putAlways(std::string_view key, std::string_view value, int64_t timestamp, bool deleted);
  // True when put of this key with a value of valueLen bytes would succeed.
  bool fits(std::string_view key, size_t valueLen) const;
  // (found, copy of the entry, tombstones included); an empty entry when absent.
  std::pair<bool, Entry> get(std::string_view key) const;
  // The stored slot of key, or nullptr.
  const Slot* find(std::string_view key) const;

  size_t len() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  int64_t size() const { return size_; }
  int64_t maxSize() const { return maxSize_; }
  const Map& items() const { return map_; }
  // Copies of every entry in key order.
  std::vector<Entry> entries() const;

 private:
  void store(Map::iterator hint, std::string_view key, std::string_view value, int64_t timestamp,
             bool deleted);
  // n bytes of room in the table's blocks.
  char* reserve(size_t n);
  Map map_;
  int64_t size_ = 0;
  int64_t maxSize_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* blockFree_ = nullptr;
  size_t blockLeft_ = 0;
};

inline MemTable newMemTable(int64_t maxSize) { return MemTable(maxSize); }

}  // namespace velmora
