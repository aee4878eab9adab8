/*
 * Keeps recent writes in a sorted map whose keys and values are views into byte blocks the table
 * owns. The put methods decide whether an entry is admitted, then store inserts or overwrites it,
 * taking space from reserve. Space is not returned entry by entry, so the blocks must live as long
 * as the map. A delete is kept as an entry with its flag set, so lookups and listings still report
 * it.
 */
#include "velmoradb/storage/memtable.h"

namespace velmora {

// Gives the answer put would give, without inserting. With a budget of 100, size 90 and need 20, a
// new key is refused but a present one is accepted, even if replacing it takes the size past the
// budget.
bool MemTable::fits(std::string_view key, size_t valueLen) const {
  int64_t need = accountedSize(key.size(), valueLen);
  if (need > maxSize_) return false;
  // Only a memtable near its budget needs to know whether key is new.
  if (map_.empty() || size_ + need <= maxSize_) return true;
  return map_.find(key) != map_.end();
}

bool MemTable::put(std::string_view key, std::string_view value, int64_t timestamp,
                   bool deleted) {
  int64_t need = accountedSize(key.size(), value.size());
  // Such an entry is refused even by an empty table, so flushing and retrying cannot help.
  if (need > maxSize_) return false;
  auto it = map_.lower_bound(key);
  bool replaces = it != map_.end() && it->first == key;
  if (!replaces && !map_.empty() && size_ + need > maxSize_) return false;
  store(it, key, value, timestamp, deleted);
  return true;
}

// Skips the budget so that a group stays in one memtable; callers make room beforehand.
void MemTable::putAlways(std::string_view key, std::string_view value, int64_t timestamp,
                         bool deleted) {
  store(map_.lower_bound(key), key, value, timestamp, deleted);
}

namespace {
constexpr size_t kBlockSize = 64 * 1024;
}  // namespace

char* MemTable::reserve(size_t n) {
  if (n > blockLeft_) {
    // An entry larger than a quarter block gets a block of its own, so the
    // room left in the current block is not given up for it.
    if (n > kBlockSize / 4) {
      // The current block stays in use: with 10000 bytes left, a request for 20000 gets its own
      // block, and the 10000 still serve later entries.
      blocks_.push_back(std::make_unique<char[]>(n));
      return blocks_.back().get();
    }
    blocks_.push_back(std::make_unique<char[]>(kBlockSize));
    blockFree_ = blocks_.back().get();
    blockLeft_ = kBlockSize;
  }
  char* at = blockFree_;
  blockFree_ += n;
  blockLeft_ -= n;
  return at;
}

// The iterator must be the lower bound of key: it serves both as the duplicate test and as the
// insertion hint.
void MemTable::store(Map::iterator it, std::string_view key, std::string_view value,
                     int64_t timestamp, bool deleted) {
  int64_t need = accountedSize(key.size(), value.size());
  if (it != map_.end() && it->first == key) {
    Slot& slot = it->second;
    // Computed before slot.value changes, since it needs the old length.
    size_ += need - accountedSize(key.size(), slot.value.size());
    char* at = const_cast<char*>(slot.value.data());
    if (value.size() > slot.room) {
      // Doubling limits how often a growing value moves: room 10 and a 12-byte value reserve 20.
      // The old bytes stay unused in their block.
      slot.room = std::max(value.size(), 2 * slot.room);
      at = reserve(slot.room);
    }
    // Overwrites in place when the room suffices, so earlier views of this value do not survive a
    // put, and value must not overlap the slot's own bytes.
    if (!value.empty()) std::memcpy(at, value.data(), value.size());
    slot.value = std::string_view(at, value.size());
    slot.timestamp = timestamp;
    slot.deleted = deleted;
    return;
  }
  char* at = reserve(key.size() + value.size());
  if (!key.empty()) std::memcpy(at, key.data(), key.size());
  if (!value.empty()) std::memcpy(at + key.size(), value.data(), value.size());
  map_.emplace_hint(it, std::string_view(at, key.size()),
                    Slot{std::string_view(at + key.size(), value.size()), timestamp, deleted, value.size()});
  size_ += need;
}

// Copies the bytes into blocks of its own, since the other table's views point into its blocks.
// Keys arrive sorted, so the end is the right hint.
MemTable::MemTable(const MemTable& other) : maxSize_(other.maxSize_) {
  for (const auto& [k, s] : other.map_) store(map_.end(), k, s.value, s.timestamp, s.deleted);
}

// Moving the vector leaves the blocks at their addresses, so the moved views stay valid. The
// source is reset to an empty table with its budget kept.
MemTable::MemTable(MemTable&& other) noexcept
    : map_(std::move(other.map_)),
      size_(other.size_),
      maxSize_(other.maxSize_),
      blocks_(std::move(other.blocks_)),
      blockFree_(other.blockFree_),
      blockLeft_(other.blockLeft_) {
  other.map_.clear();
  other.blocks_.clear();
  other.size_ = 0;
  other.blockFree_ = nullptr;
  other.blockLeft_ = 0;
}

MemTable& MemTable::operator=(MemTable&& other) noexcept {
  if (this != &other) {
    map_ = std::move(other.map_);
    size_ = other.size_;
    maxSize_ = other.maxSize_;
    blocks_ = std::move(other.blocks_);
    blockFree_ = other.blockFree_;
    blockLeft_ = other.blockLeft_;
    other.map_.clear();
    other.blocks_.clear();
    other.size_ = 0;
    other.blockFree_ = nullptr;
    other.blockLeft_ = 0;
  }
  return *this;
}

MemTable& MemTable::operator=(const MemTable& other) {
  // The copy is built first, so a failed allocation leaves this table unchanged.
  if (this != &other) *this = MemTable(other);
  return *this;
}

// Null means the key is absent; a deleted key yields a slot with deleted set, which callers must
// check.
const MemTable::Slot* MemTable::find(std::string_view key) const {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second;
}

std::pair<bool, Entry> MemTable::get(std::string_view key) const {
  auto it = map_.find(key);
  if (it == map_.end()) return {false, Entry{}};
  return {true, Entry{std::string(it->first), std::string(it->second.value), it->second.timestamp,
                      it->second.deleted}};
}

std::vector<Entry> MemTable::entries() const {
  std::vector<Entry> out;
  out.reserve(map_.size());
  for (const auto& [k, s] : map_) out.push_back(Entry{std::string(k), std::string(s.value), s.timestamp, s.deleted});
  return out;
}

}  // namespace velmora
