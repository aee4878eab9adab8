// B+tree index entries, the record of other number spellings each index
// keeps, and the fill of an index at its first use.
#include "velmoradb/exec/operators/index_entries.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "velmoradb/exec/catalog/catalog_persist.h"
#include "velmoradb/exec/operators/first_fill.h"
#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/protocol/float_text.h"

namespace velmora {

namespace {

// What one index keeps beside its tree: the other spellings of numbers it
// was given, by their double value, the rows it leaves out because their
// text is empty or the word null, the digit counts of its plain number keys
// and whether any key is a text that is not a number. Entries stay after
// their rows go (readers re-test what they fetch), so the record only ever
// answers with a superset.
class SpellingTable {
 public:
  void note(double value, const std::string& key) {
    std::lock_guard<std::mutex> g(lock_);
    keys_.emplace(value, key);
  }
  void noteLeftOut(bool empty, const std::string& rowKey) {
    std::lock_guard<std::mutex> g(lock_);
    (empty ? emptyRows_ : nullWordRows_).insert(rowKey);
  }
  void noteTextKey() { textKeys_.store(true, std::memory_order_relaxed); }
  bool hasTextKeys() const { return textKeys_.load(std::memory_order_relaxed); }
  void noteWholeDigits(bool negative, size_t digits) {
    if (digits < 32) digits_[negative].fetch_or(uint32_t{1} << digits, std::memory_order_relaxed);
  }
  uint32_t wholeDigits(bool negative) const {
    return digits_[negative].load(std::memory_order_relaxed);
  }

  std::vector<std::string> find(double value) const { return between(value, value); }
  std::vector<std::string> between(double lo, double hi) const {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::string> out;
    for (auto k = keys_.lower_bound({lo, std::string()}); k != keys_.end() && k->first <= hi; ++k)
      out.push_back(k->second);
    return out;
  }
  void leftOut(bool empty, bool nullWords, std::vector<std::string>& rowKeys) const {
    std::lock_guard<std::mutex> g(lock_);
    if (empty) rowKeys.insert(rowKeys.end(), emptyRows_.begin(), emptyRows_.end());
    if (nullWords) rowKeys.insert(rowKeys.end(), nullWordRows_.begin(), nullWordRows_.end());
  }

 private:
  mutable std::mutex lock_;  // an index may serve several contexts
  std::set<std::pair<double, std::string>> keys_;
  std::set<std::string> emptyRows_;
  std::set<std::string> nullWordRows_;
  std::atomic<bool> textKeys_{false};
  std::atomic<uint32_t> digits_[2] = {0, 0};
};

// What an index made by newTableIndex keeps besides its tree.
struct IndexState : FirstFill {
  SpellingTable spellings;
  // Set when a writer entered a row while the fill was pending: the fill
  // then passes over the entries the tree holds already.
  bool enteredWhilePending = false;
  IndexEntrySource source;
  // Where the spellings are kept in the store too (a primary key's index).
  std::weak_ptr<LSMTree> store;
  std::string table;
};

IndexState* stateOf(const BTreeIndexPtr& index) { return indexState<IndexState>(index); }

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

// The system's own plain text of a value other than zero: numberSpellings
// offers it for every lookup, and a range read finds it by its digits before
// the point. Its exponent form and the infinities are not plain: their
// digits say nothing of their value.
bool ownPlainText(const std::string& key, double d) {
  return d != 0 && std::isfinite(d) && key.find('e') == std::string::npos &&
         key == formatFloat64(d);
}

// The value under which a key is noted, or nothing when lookups find the key
// without a note: such keys (most stored non-integers) are held only by the
// tree. Zero is noted whatever its text: 0.0 and -0.0 are one value.
std::optional<double> notedValue(const std::string& key) {
  if (!isOtherNumberSpelling(key)) return std::nullopt;
  double d = 0;
  parseNumberText(key, d);
  if (d != d) return std::nullopt;  // NaN equals nothing
  if (ownPlainText(key, d)) return std::nullopt;
  return d;
}

// Notes in the record what a range read needs of the key besides the
// tree: rows left out (then false: the key enters no tree), the digit
// count of a plain number key, a key that is no number.
bool noteForRanges(SpellingTable& record, const std::string& key, const RowRef& ref) {
  if (key.empty() || isNull(key)) {
    // Such rows compare as the texts they hold (only a NULL never matches),
    // so a range read must be able to find them without a scan.
    if (key != kNullText) record.noteLeftOut(key.empty(), ref.rowKey());
    return false;
  }
  const bool negative = key[0] == '-';
  double d = 0;
  if (plainIntegerText(key))
    record.noteWholeDigits(negative, key.size() - negative);
  else if (!parseNumberText(key, d))
    record.noteTextKey();
  else if (ownPlainText(key, d))
    record.noteWholeDigits(negative, key.find('.') - negative);
  return true;
}

// The store's record of one value's spellings: "<prefix><table>.<value>|".
// The value is written in the system's own text; zero always as 0.
std::string spellingRecordPrefix(const std::string& table, double value) {
  if (value == 0) value = 0;  // -0.0 as 0.0
  return std::string(kSpellingRecordPrefix) + table + "." + formatFloat64(value) + "|";
}

void addEntry(const BTreeIndexPtr& index, IndexState* state, const std::string& key,
              const RowRef& ref) {
  if (state && !noteForRanges(state->spellings, key, ref)) return;
  if (!state && (key.empty() || isNull(key))) return;
  index->insert(key, ref);
  if (!state) return;
  if (auto d = notedValue(key)) {
    state->spellings.note(*d, key);
    if (auto store = state->store.lock())
      store->put(spellingRecordPrefix(state->table, *d) + key, "");
  }
}

bool holdsRef(const BTreeIndex& index, const std::string& key, const RowRef& ref) {
  for (const RowRef& r : index.get(key))
    if (r.rowKey() == ref.rowKey()) return true;
  return false;
}

}  // namespace

BTreeIndexPtr newTableIndex() { return withIndexState<IndexState>(new BTreeIndex(32)); }

bool isOtherNumberSpelling(const std::string& text) {
  if (text.empty() || plainIntegerText(text)) return false;
  double d;
  return parseNumberText(text, d);
}

void insertIndexEntry(const BTreeIndexPtr& index, const std::string& key, const RowRef& ref) {
  IndexState* state = stateOf(index);
  if (state && state->isPending()) {
    std::lock_guard<std::mutex> g(state->fillLock);
    if (state->pending.load(std::memory_order_relaxed)) {
      // The entry goes in now rather than waiting for the fill to read the
      // row: a statement's rows may reach the store after its entries, and
      // a fill that another context runs in between would not see them.
      // The store's record of the spelling is written now, with the row.
      state->enteredWhilePending = true;
      addEntry(index, state, key, ref);
      return;
    }
    // A fill ran meanwhile and may have read this row already.
    if (holdsRef(*index, key, ref)) return;
  }
  addEntry(index, state, key, ref);
}

std::optional<std::vector<std::string>> numberSpellings(const BTreeIndexPtr& index, double value) {
  IndexState* state = stateOf(index);
  if (!state) return std::nullopt;
  std::vector<std::string> keys;
  // The tree's own record is complete once it is filled; before, the
  // store's is.
  auto store = state->isPending() ? state->store.lock() : nullptr;
  if (store) {
    const std::string prefix = spellingRecordPrefix(state->table, value);
    for (auto& [k, v] : store->scanPrefix(prefix)) keys.push_back(k.substr(prefix.size()));
  } else {
    keys = state->spellings.find(value);
  }
  std::string own = formatFloat64(value);
  if (std::find(keys.begin(), keys.end(), own) == keys.end()) keys.push_back(std::move(own));
  return keys;
}

std::optional<std::vector<std::string>> numberSpellingsBetween(const BTreeIndexPtr& index,
                                                               double lo, double hi) {
  IndexState* state = stateOf(index);
  if (!state) return std::nullopt;
  fillPendingIndex(index);
  return state->spellings.between(lo, hi);
}

bool leftOutRows(const BTreeIndexPtr& index, bool empty, bool nullWords,
                 std::vector<std::string>& rowKeys) {
  IndexState* state = stateOf(index);
  if (!state) return false;
  fillPendingIndex(index);
  state->spellings.leftOut(empty, nullWords, rowKeys);
  return true;
}

uint32_t indexWholeDigitCounts(const BTreeIndexPtr& index, bool negative) {
  IndexState* state = stateOf(index);
  return state ? state->spellings.wholeDigits(negative) : ~uint32_t{0};
}

bool indexHasTextKeys(const BTreeIndexPtr& index) {
  IndexState* state = stateOf(index);
  return !state || state->spellings.hasTextKeys();
}

void deferIndexFill(const BTreeIndexPtr& index, IndexEntrySource source) {
  if (IndexState* state = stateOf(index)) state->defer([&] { state->source = std::move(source); });
}

bool indexFillPending(const BTreeIndexPtr& index) {
  IndexState* state = stateOf(index);
  return state && state->isPending();
}

void fillPendingIndex(const BTreeIndexPtr& index) {
  IndexState* state = stateOf(index);
  if (!state) return;
  state->fillOnce([&] {
    // Gathered first, so that a fill that fails half-way leaves the index as
    // empty as it was.
    std::vector<std::pair<std::string, RowRef>> entries;
    state->source(
        [&](std::string key, RowRef ref) { entries.emplace_back(std::move(key), std::move(ref)); });
    for (const auto& [key, ref] : entries) {
      if (!noteForRanges(state->spellings, key, ref)) continue;
      if (state->enteredWhilePending && holdsRef(*index, key, ref)) continue;
      index->insert(key, ref);
      if (auto d = notedValue(key))
        state->spellings.note(*d, key);  // the store's record has them already
    }
    state->source = nullptr;
    state->enteredWhilePending = false;
    return true;
  });
}

void keepSpellingsInStore(const BTreeIndexPtr& index, const LSMTreePtr& store,
                          const std::string& table) {
  if (IndexState* state = stateOf(index)) {
    state->store = store;
    state->table = table;
  }
}

bool spellingsKeptInStore(const BTreeIndexPtr& index) {
  IndexState* state = stateOf(index);
  return state && !state->store.expired();
}

void carrySpellingKeeping(const BTreeIndexPtr& from, const BTreeIndexPtr& to) {
  IndexState* a = stateOf(from);
  IndexState* b = stateOf(to);
  if (!a || !b) return;
  b->store = a->store;
  b->table = a->table;
}

}  // namespace velmora
