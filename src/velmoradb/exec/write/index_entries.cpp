// B+tree index entries and the registry of other number spellings.
#include "velmoradb/exec/write/index_entries.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "velmoradb/exec/eval_numbers.h"

namespace velmora {

namespace {

// Per index object: the other spellings it was given, by their double value.
// An index may serve several contexts (USE DATABASE shares them), so the
// registry follows the object, not a context. The weak pointer tells a live
// index from a new one that took the address of a released one.
struct Spellings {
  std::weak_ptr<BTreeIndex> owner;
  std::set<std::pair<double, std::string>> keys;
};

std::mutex registryLock;
std::map<const BTreeIndex*, Spellings>& registry() {
  static std::map<const BTreeIndex*, Spellings> r;
  return r;
}

// The decimal text of a 64-bit integer exactly as std::to_string writes it.
bool plainIntegerText(const std::string& text) {
  size_t i = text[0] == '-' ? 1 : 0;
  if (i >= text.size()) return false;
  if (text[i] == '0') return text.size() == i + 1 && i == 0;
  for (size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return false;
  int64_t v;
  return parseIntegerText(text, v);
}

}  // namespace

bool isOtherNumberSpelling(const std::string& text) {
  if (text.empty() || plainIntegerText(text)) return false;
  double d;
  return parseNumberText(text, d);
}

void insertIndexEntry(const BTreeIndexPtr& index, const std::string& key, const RowRef& ref) {
  index->insert(key, ref);
  if (!isOtherNumberSpelling(key)) return;
  double d = 0;
  parseNumberText(key, d);
  if (d != d) return;  // NaN equals nothing
  std::lock_guard<std::mutex> g(registryLock);
  auto& reg = registry();
  // Drop records of released indexes while we are here.
  for (auto it = reg.begin(); it != reg.end();)
    it = it->second.owner.expired() && it->first != index.get() ? reg.erase(it) : std::next(it);
  Spellings& s = reg[index.get()];
  if (s.owner.expired() || s.owner.lock() != index) {
    s.owner = index;
    s.keys.clear();
  }
  s.keys.emplace(d, key);
}

std::vector<std::string> numberSpellings(const BTreeIndex& index, double value) {
  std::lock_guard<std::mutex> g(registryLock);
  auto& reg = registry();
  auto it = reg.find(&index);
  if (it == reg.end() || it->second.owner.expired() || it->second.owner.lock().get() != &index) return {};
  std::vector<std::string> out;
  for (auto k = it->second.keys.lower_bound({value, std::string()}); k != it->second.keys.end() && k->first == value;
       ++k)
    out.push_back(k->second);
  return out;
}

}  // namespace velmora
