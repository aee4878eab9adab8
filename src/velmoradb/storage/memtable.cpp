#include "velmoradb/storage/memtable.h"

namespace velmora {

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
  if (need > maxSize_) return false;
  auto it = map_.lower_bound(key);
  bool replaces = it != map_.end() && it->first == key;
  if (!replaces && !map_.empty() && size_ + need > maxSize_) return false;
  store(it, key, value, timestamp, deleted);
  return true;
}

void MemTable::putAlways(std::string_view key, std::string_view value, int64_t timestamp,
                         bool deleted) {
  store(map_.lower_bound(key), key, value, timestamp, deleted);
}

void MemTable::store(Map::iterator it, std::string_view key, std::string_view value,
                     int64_t timestamp, bool deleted) {
  int64_t need = accountedSize(key.size(), value.size());
  if (it != map_.end() && it->first == key) {
    size_ += need - accountedSize(key.size(), it->second.value.size());
    it->second.value.assign(value);
    it->second.timestamp = timestamp;
    it->second.deleted = deleted;
    return;
  }
  map_.emplace_hint(it, std::string(key), Slot{std::string(value), timestamp, deleted});
  size_ += need;
}

const MemTable::Slot* MemTable::find(std::string_view key) const {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second;
}

std::pair<bool, Entry> MemTable::get(std::string_view key) const {
  auto it = map_.find(key);
  if (it == map_.end()) return {false, Entry{}};
  return {true, Entry{it->first, it->second.value, it->second.timestamp, it->second.deleted}};
}

std::vector<Entry> MemTable::entries() const {
  std::vector<Entry> out;
  out.reserve(map_.size());
  for (const auto& [k, s] : map_) out.push_back(Entry{k, s.value, s.timestamp, s.deleted});
  return out;
}

}  // namespace velmora
