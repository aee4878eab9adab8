#include "velmoradb/exec/operators/join_keys.h"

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

}  // namespace

bool joinKeyOf(const ValueRow& row, const std::vector<std::string>& columns, JoinKey& key) {
  key.isInteger = false;
  key.text.clear();
  if (columns.size() == 1) {
    auto it = row.find(columns.front());
    if (it == row.end() || isNullValue(it->second)) return false;
    if (fastIntegerOf(it->second, key.integer)) {
      key.isInteger = true;
      return true;
    }
    appendValueKey(key.text, it->second);
    return true;
  }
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
  integers_.reserve(rows.size());
  JoinKey key;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (joinKeyOf(rows[i], columns, key)) add(key, static_cast<uint32_t>(i));
  }
}

void JoinKeyTable::add(const JoinKey& key, uint32_t pos) {
  auto extend = [&](auto emplaced) {
    if (emplaced.second) return;
    Chain& chain = emplaced.first->second;
    next_[chain.last] = pos;
    chain.last = pos;
  };
  if (key.isInteger) {
    extend(integers_.try_emplace(key.integer, Chain{pos, pos}));
  } else {
    extend(texts_.try_emplace(key.text, Chain{pos, pos}));
  }
}

uint32_t JoinKeyTable::first(const JoinKey& key) const {
  if (key.isInteger) {
    auto it = integers_.find(key.integer);
    return it == integers_.end() ? kNoRow : it->second.first;
  }
  auto it = texts_.find(key.text);
  return it == texts_.end() ? kNoRow : it->second.first;
}

}  // namespace velmora
