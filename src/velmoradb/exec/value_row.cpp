#include "velmoradb/exec/value_row.h"

#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace velmora {

namespace {

struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
struct NameEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// Every name ever interned; nodes never move, so references stay valid.
// Never destroyed: rows in static storage may outlive any destructor order.
struct NamePool {
  std::mutex lock;
  std::unordered_set<std::string, NameHash, NameEq> names;
};

NamePool& pool() {
  static NamePool* p = new NamePool;
  return *p;
}

}  // namespace

const std::string& internColumnName(std::string_view name) {
  // Each thread remembers the names it has seen, so that the shared pool's
  // lock is taken once per name and thread.
  thread_local std::unordered_map<std::string_view, const std::string*, NameHash, NameEq> seen;
  auto hit = seen.find(name);
  if (hit != seen.end()) return *hit->second;
  NamePool& p = pool();
  const std::string* shared;
  {
    std::lock_guard<std::mutex> guard(p.lock);
    auto it = p.names.find(name);
    if (it == p.names.end()) it = p.names.emplace(name).first;
    shared = &*it;
  }
  seen.emplace(std::string_view(*shared), shared);
  return *shared;
}

}  // namespace velmora
