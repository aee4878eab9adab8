// B+tree index entries and the record of other number spellings each index keeps.
#include "velmoradb/exec/write/index_entries.h"

#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "velmoradb/protocol/float_text.h"
#include "velmoradb/exec/eval/eval_numbers.h"

namespace velmora {

namespace {

// The other spellings one index was given, by their double value. Entries
// stay after their rows go (lookups re-test what they fetch).
class SpellingTable {
 public:
  void note(double value, const std::string& key) {
    std::lock_guard<std::mutex> g(lock_);
    keys_.emplace(value, key);
  }
  std::vector<std::string> find(double value) const {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::string> out;
    for (auto k = keys_.lower_bound({value, std::string()}); k != keys_.end() && k->first == value; ++k)
      out.push_back(k->second);
    return out;
  }

 private:
  mutable std::mutex lock_;  // an index may serve several contexts
  std::set<std::pair<double, std::string>> keys_;
};

// The deleter of an index made by newTableIndex. It lives in the shared
// pointer's control block, so the spelling table is made and released with
// the index itself and follows it into every context that shares it.
struct TableIndexDeleter {
  std::unique_ptr<SpellingTable> spellings = std::make_unique<SpellingTable>();
  void operator()(BTreeIndex* index) const { delete index; }
};

SpellingTable* spellingsOf(const BTreeIndexPtr& index) {
  auto* deleter = index ? std::get_deleter<TableIndexDeleter>(index) : nullptr;
  return deleter ? deleter->spellings.get() : nullptr;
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

BTreeIndexPtr newTableIndex() { return BTreeIndexPtr(new BTreeIndex(32), TableIndexDeleter{}); }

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
  // The system's own text of the value is what numberSpellings offers for
  // every lookup, so such keys (most stored non-integers) are held only by
  // the tree. Zero is noted whatever its text: 0.0 and -0.0 are one value.
  if (d != 0 && key == formatFloat64(d)) return;
  if (SpellingTable* spellings = spellingsOf(index)) spellings->note(d, key);
}

std::optional<std::vector<std::string>> numberSpellings(const BTreeIndexPtr& index, double value) {
  SpellingTable* spellings = spellingsOf(index);
  if (!spellings) return std::nullopt;
  std::vector<std::string> keys = spellings->find(value);
  keys.push_back(formatFloat64(value));
  return keys;
}

}  // namespace velmora
