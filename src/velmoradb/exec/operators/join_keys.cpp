/*
 * Reduces a row's join columns to a key and chains the positions of the rows that share one. Text
 * keys are chained as the rows are read, while integer keys are set aside until their lowest and
 * highest are known, as that range decides how they are stored. A probe must make its key with the
 * same joinKeyOf, so that both sides agree on which keys are integers, and then walks first() and
 * next().
 */
#include "velmoradb/exec/operators/join_keys.h"

#include <bit>
#include <charconv>

#include "velmoradb/exec/eval/value_keys.h"
#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/rows/row_values.h"

namespace velmora {

namespace {

// The integer a value's number-aware key names, when it names one: an
// integer kind as it is, a text read the way numberAwareKey reads it.
bool integerOf(const Value& v, int64_t& out) {
  switch (v.kind()) {
    case ValueKind::vkInt8:
      out = v.int8Val();
      return true;
    case ValueKind::vkInt16:
      out = v.int16Val();
      return true;
    case ValueKind::vkInt32:
      out = v.int32Val();
      return true;
    case ValueKind::vkInt64:
      out = v.int64Val();
      return true;
    default:
      break;
  }
  const std::string key = v.kind() == ValueKind::vkString ? numberAwareKey(v.strVal())
                                                          : numberAwareKey(valueToString(v));
  // Only a key marked 'i' names an integer; one with leftover characters or outside the int64
  // range is refused and becomes a text key.
  if (key.empty() || key[0] != 'i') return false;
  const char* end = key.data() + key.size();
  auto [ptr, ec] = std::from_chars(key.data() + 1, end, out);
  return ec == std::errc() && ptr == end;
}

// A text that is a plain integer is read without building its key.
bool fastIntegerOf(const Value& v, int64_t& out) {
  if (v.kind() == ValueKind::vkString) {
    if (parseIntegerText(v.strVal(), out)) return true;
  }
  return integerOf(v, out);
}

// The key of one column's value (not NULL).
void keyOfValue(const Value& v, JoinKey& key) {
  if (fastIntegerOf(v, key.integer)) {
    key.isInteger = true;
  } else {
    appendValueKey(key.text, v);
  }
}

}  // namespace

bool joinKeyOf(const ValueRow& row, const std::vector<std::string>& columns, JoinKey& key) {
  key.isInteger = false;
  key.text.clear();
  if (columns.size() == 1 && row.storedPending()) {
    // A stored row's one key column is read without decoding the row.
    if (!row.peekStoredText(columns.front(), key.text) || key.text == kNullText) return false;
    if (parseIntegerText(key.text, key.integer)) {
      key.isInteger = true;
      return true;
    }
    // The text moves into the value and key.text is cleared, since keyOfValue appends its result
    // there.
    const Value v = Value::ofString(std::move(key.text));
    key.text.clear();
    keyOfValue(v, key);
    return true;
  }
  if (columns.size() == 1) {
    auto it = row.find(columns.front());
    if (it == row.end() || isNullValue(it->second)) return false;
    keyOfValue(it->second, key);
    return true;
  }
  // Several columns give a text key even when each holds an integer, so both sides must pass the
  // same number of columns.
  for (const auto& c : columns) {
    auto it = row.find(c);
    if (it == row.end() || isNullValue(it->second)) return false;
    appendValueKey(key.text, it->second);
  }
  return true;
}

JoinKeyTable::JoinKeyTable(const std::vector<ValueRow>& rows,
                           const std::vector<std::string>& columns)
    : next_(rows.size(), kNoRow) {
  std::vector<std::pair<int64_t, uint32_t>> integers;
  JoinKey key;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!joinKeyOf(rows[i], columns, key)) continue;
    if (key.isInteger) {
      integers.emplace_back(key.integer, static_cast<uint32_t>(i));
    } else {
      add(texts_.try_emplace(key.text, Chain{kNoRow, kNoRow}).first->second,
          static_cast<uint32_t>(i));
    }
  }
  if (integers.empty()) return;
  int64_t low = integers.front().first, high = low;
  for (const auto& [k, pos] : integers) {
    low = std::min(low, k);
    high = std::max(high, k);
  }
  // The offsets from the lowest key: their span fits when it is no wider
  // than a few times the keys there are.
  const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
  // Keys 10, 12 and 30 span 20, below 4 * 3 + 16 = 28, so they get 21 chains, one per offset. The
  // subtraction is unsigned because the distance between two int64 keys can exceed the signed
  // range.
  if (span < 4 * integers.size() + 16) {
    dense_ = true;
    lowest_ = low;
    byOffset_.assign(span + 1, Chain{kNoRow, kNoRow});
  } else {
    // 100 keys take 256 slots, the first power of two not below 200; countr_zero is then 8 and the
    // shift 56, which leaves the top 8 hash bits as the index.
    size_t slots = 16;
    while (slots < 2 * integers.size()) slots *= 2;
    integers_.assign(slots, Slot{0, Chain{kNoRow, kNoRow}});
    shift_ = 64 - std::countr_zero(slots);
  }
  // The pairs were collected in row order, which keeps each chain in that order.
  for (const auto& [k, pos] : integers) add(*chainOf(k), pos);
}

void JoinKeyTable::add(Chain& chain, uint32_t pos) {
  if (chain.first == kNoRow) {
    chain.first = pos;
  } else {
    next_[chain.last] = pos;
  }
  chain.last = pos;
}

JoinKeyTable::Chain* JoinKeyTable::chainOf(int64_t key) {
  if (dense_) return &byOffset_[static_cast<uint64_t>(key) - static_cast<uint64_t>(lowest_)];
  Slot& slot = integers_[slotOf(key)];
  // The slot counts as taken only once add() sets chain.first, so add() must follow before the
  // next chainOf.
  if (slot.chain.first == kNoRow) slot.key = key;
  return &slot.chain;
}

const JoinKeyTable::Chain* JoinKeyTable::findChain(int64_t key) const {
  if (dense_) {
    const uint64_t offset = static_cast<uint64_t>(key) - static_cast<uint64_t>(lowest_);
    return key < lowest_ || offset >= byOffset_.size() ? nullptr : &byOffset_[offset];
  }
  if (integers_.empty()) return nullptr;
  // An absent key ends on a free slot, whose chain starts with kNoRow.
  return &integers_[slotOf(key)].chain;
}

size_t JoinKeyTable::slotOf(int64_t key) const {
  const size_t mask = integers_.size() - 1;
  // Probing ends because at least half the slots are free; the mask wraps it from the last slot to
  // the first.
  size_t i =
      static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift_) & mask;
  while (integers_[i].chain.first != kNoRow && integers_[i].key != key) i = (i + 1) & mask;
  return i;
}

uint32_t JoinKeyTable::first(const JoinKey& key) const {
  if (key.isInteger) {
    const Chain* chain = findChain(key.integer);
    return chain ? chain->first : kNoRow;
  }
  auto it = texts_.find(key.text);
  return it == texts_.end() ? kNoRow : it->second.first;
}

}  // namespace velmora
