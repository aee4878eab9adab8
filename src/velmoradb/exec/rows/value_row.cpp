#include "velmoradb/exec/rows/value_row.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "velmoradb/exec/rows/row_format.h"
#include "velmoradb/exec/rows/row_values.h"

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

namespace {

// Column names read from stored rows: rows of one table repeat the same names
// in the same places, so the name at each place is remembered and compared
// before it is looked up again.
const std::string& storedColumnName(size_t pos, std::string_view name) {
  thread_local std::vector<const std::string*> recent;
  if (pos < recent.size() && *recent[pos] == name) return *recent[pos];
  const std::string& shared = internColumnName(name);
  if (pos >= recent.size()) recent.resize(pos + 1);
  recent[pos] = &shared;
  return shared;
}

const std::string& keyColumn() {
  static const std::string& name = internColumnName("$key");
  return name;
}
const std::string& valueColumn() {
  static const std::string& name = internColumnName("$value");
  return name;
}

// A stored entry's stamp: its number, unique in the process and never 0 (each
// thread takes them from a block of its own), above the count of the cells
// read from its texts so far.
constexpr int kPeekBits = 3;
constexpr uint64_t kPeekMask = (uint64_t{1} << kPeekBits) - 1;
// A row that has read this many cells from its texts is decoded by the next
// read: a row read often is then read from its own cells, whatever other
// rows passed through the splits kept meanwhile.
constexpr uint64_t kPeeksBeforeDecoding = 4;

uint64_t newStamp() {
  constexpr uint64_t kBlock = uint64_t{1} << 20;
  static std::atomic<uint64_t> blocks{0};
  thread_local uint64_t next = 0, end = 0;
  if (next == end) {
    const uint64_t b = blocks.fetch_add(1, std::memory_order_relaxed);
    next = b * kBlock + 1;
    end = (b + 1) * kBlock;
  }
  return next++ << kPeekBits;
}

// One value of a stored entry: where its name and its raw (still escaped)
// value lie in the key part or in the row text.
struct SplitCell {
  size_t nameAt, nameLen, valueAt, valueLen;
  bool inKey;    // in the key part, else in the row text
  bool escaped;  // the raw value holds a backslash, so unescaping may change it
};

// Writes the cell in place: a cell built elsewhere and copied in is read back
// wider than its flags were written, which stalls the copy.
void addCell(std::vector<SplitCell>& cells, size_t nameAt, size_t nameLen, size_t valueAt, size_t valueLen,
             bool inKey, bool escaped) {
  SplitCell& c = cells.emplace_back();
  c.nameAt = nameAt;
  c.nameLen = nameLen;
  c.valueAt = valueAt;
  c.valueLen = valueLen;
  c.inKey = inKey;
  c.escaped = escaped;
}

// The split of one stored entry: its row text's segments in order, then its
// key pairs, so that the last cell of a name is the one the decoded row holds.
struct StoredSplit {
  uint64_t stamp = 0;
  std::vector<SplitCell> cells;
};

// The splits of the last few stored entries read on this thread. A row's
// split is found by its stamp; the cells' room is reused from row to row.
constexpr size_t kSplitsKept = 4;
struct SplitCache {
  StoredSplit slots[kSplitsKept];
  size_t next = 0;
};

size_t offsetIn(std::string_view whole, std::string_view part) {
  return static_cast<size_t>(part.data() - whole.data());
}

// Bit i tells whether p[i] is a comma, an equals sign, a backslash (n <= 64).
struct Separators {
  uint64_t commas = 0, equals = 0, backslashes = 0;
};

Separators separatorsIn(const char* p, size_t n) {
  Separators m;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(','), equal = _mm_set1_epi8('='), backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    auto bits = [&](__m128i c) { return uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c)))) << i; };
    m.commas |= bits(comma);
    m.equals |= bits(equal);
    m.backslashes |= bits(backslash);
  }
#endif
  for (; i < n; ++i) {
    m.commas |= uint64_t(p[i] == ',') << i;
    m.equals |= uint64_t(p[i] == '=') << i;
    m.backslashes |= uint64_t(p[i] == '\\') << i;
  }
  return m;
}

// A name as the reader trims it; most names have no blank at either end.
std::string_view trimmedName(std::string_view name) {
  if (!name.empty() && static_cast<unsigned char>(name.front()) > ' ' && static_cast<unsigned char>(name.back()) > ' ')
    return name;
  return trimBlanks(name);
}

// The segments of a row text without a backslash, as forEachRowDataSegment
// gives them (commas end segments, the first "=" of each splits it), found
// from bit masks of the separators rather than by a branch per byte. False,
// with `cells` left to the caller to clear, when the text holds a backslash.
bool splitPlainText(std::string_view text, std::vector<SplitCell>& cells) {
  size_t start = 0;
  size_t eq = std::string_view::npos;
  auto finish = [&](size_t end) {
    if (end <= start || eq == std::string_view::npos) return;
    std::string_view name = trimmedName(text.substr(start, eq - start));
    addCell(cells, offsetIn(text, name), name.size(), eq + 1, end - eq - 1, false, false);
  };
  for (size_t base = 0; base < text.size(); base += 64) {
    const Separators m = separatorsIn(text.data() + base, std::min<size_t>(64, text.size() - base));
    if (m.backslashes) return false;
    for (uint64_t events = m.commas | m.equals; events; events &= events - 1) {
      const int bit = std::countr_zero(events);
      const size_t pos = base + static_cast<size_t>(bit);
      if ((m.commas >> bit) & 1) {
        finish(pos);
        start = pos + 1;
        eq = std::string_view::npos;
      } else if (eq == std::string_view::npos) {
        eq = pos;
      }
    }
  }
  finish(text.size());
  return true;
}

const StoredSplit& splitFor(uint64_t rowStamp, std::string_view key, std::string_view text) {
  const uint64_t stamp = rowStamp & ~kPeekMask;
  thread_local SplitCache cache;
  for (const StoredSplit& s : cache.slots) {
    if (s.stamp == stamp) return s;
  }
  StoredSplit& s = cache.slots[cache.next];
  cache.next = (cache.next + 1) % kSplitsKept;
  s.stamp = stamp;
  s.cells.clear();
  if (!splitPlainText(text, s.cells)) {
    s.cells.clear();
    forEachRowDataSegment(text, [&](std::string_view name, std::string_view raw) {
      addCell(s.cells, offsetIn(text, name), name.size(), offsetIn(text, raw), raw.size(), false,
              raw.find('\\') != std::string_view::npos);
    });
  }
  forEachKeyPair(key, [&](std::string_view name, std::string_view raw) {
    addCell(s.cells, offsetIn(key, name), name.size(), offsetIn(key, raw), raw.size(), true,
            raw.find('\\') != std::string_view::npos);
  });
  return s;
}

std::string_view nameOf(const SplitCell& c, std::string_view key, std::string_view text) {
  return (c.inKey ? key : text).substr(c.nameAt, c.nameLen);
}

std::string_view rawOf(const SplitCell& c, std::string_view key, std::string_view text) {
  return (c.inKey ? key : text).substr(c.valueAt, c.valueLen);
}

void assignValue(const SplitCell& c, std::string_view raw, std::string& out) {
  if (c.escaped) {
    out = unescapeRowVal(raw);
  } else {
    out.assign(raw);
  }
}

}  // namespace

ValueRow ValueRow::storedEntry(std::string keyPart, std::string rowText) {
  ValueRow row;
  row.cells_.reserve(2);
  row.cells_.emplace_back(keyColumn(), Value::ofString(std::move(keyPart)));
  row.cells_.emplace_back(valueColumn(), Value::ofString(std::move(rowText)));
  row.stamp_ = newStamp();
  return row;
}

void ValueRow::resetStoredEntry(std::string_view keyPart, std::string_view rowText) {
  if (cells_.size() >= 2 && &cells_[0].first == &keyColumn() && &cells_[1].first == &valueColumn() &&
      cells_[0].second.kind() == ValueKind::vkString && cells_[1].second.kind() == ValueKind::vkString) {
    cells_.erase(cells_.begin() + 2, cells_.end());
    cells_[0].second.strVal().assign(keyPart);
    cells_[1].second.strVal().assign(rowText);
  } else {
    cells_.clear();
    cells_.reserve(2);
    cells_.emplace_back(keyColumn(), Value::ofString(std::string(keyPart)));
    cells_.emplace_back(valueColumn(), Value::ofString(std::string(rowText)));
  }
  stamp_ = newStamp();
}

void ValueRow::decodePending() const {
  const uint64_t stamp = stamp_;
  stamp_ = 0;
  if (cells_.size() < 2) return;
  const StoredSplit& split = splitFor(stamp, cells_[0].second.strVal(), cells_[1].second.strVal());
  // Room for every cell up front, so the texts read below stay in place.
  cells_.reserve(2 + split.cells.size());
  // A cell named like "$key" or "$value" replaces that cell while the texts
  // are still read: then they are read from copies.
  std::string keyCopy, textCopy;
  std::string_view key = cells_[0].second.strVal();
  std::string_view text = cells_[1].second.strVal();
  for (const SplitCell& c : split.cells) {
    std::string_view name = nameOf(c, key, text);
    if (!name.empty() && name[0] == '$' && (name == keyColumn() || name == valueColumn())) {
      keyCopy = key;
      textCopy = text;
      key = keyCopy;
      text = textCopy;
      break;
    }
  }
  size_t pos = 0;
  for (const SplitCell& c : split.cells) {
    std::string_view name = nameOf(c, key, text);
    const std::string& shared = c.inKey ? internColumnName(name) : storedColumnName(pos++, name);
    Value* slot = nullptr;
    for (auto& cell : cells_) {
      if (&cell.first == &shared) {
        slot = &cell.second;
        break;
      }
    }
    if (!slot) slot = &cells_.emplace_back(shared, Value::ofString(std::string())).second;
    if (slot->kind() != ValueKind::vkString) *slot = Value::ofString(std::string());
    assignValue(c, rawOf(c, key, text), slot->strVal());
  }
}

bool ValueRow::storedNames(std::vector<std::string_view>& out) const {
  out.clear();
  if (stamp_ == 0 || cells_.size() < 2) return false;
  const std::string& key = cells_[0].second.strVal();
  const std::string& text = cells_[1].second.strVal();
  for (const SplitCell& c : splitFor(stamp_, key, text).cells) out.push_back(nameOf(c, key, text));
  return true;
}

bool ValueRow::peekStoredText(std::string_view name, std::string& out) const {
  if (stamp_ != 0) {
    if ((stamp_ & kPeekMask) >= kPeeksBeforeDecoding || cells_.size() < 2) {
      decodePending();
    } else {
      ++stamp_;
    }
  }
  if (stamp_ != 0) {
    const std::string& key = cells_[0].second.strVal();
    const std::string& text = cells_[1].second.strVal();
    const StoredSplit& split = splitFor(stamp_, key, text);
    // Walking back finds the last key pair of the name first, then the last
    // text segment: the cell the decoded row holds.
    for (size_t i = split.cells.size(); i-- > 0;) {
      const SplitCell& c = split.cells[i];
      if (c.nameLen != name.size() || nameOf(c, key, text) != name) continue;
      assignValue(c, rawOf(c, key, text), out);
      return true;
    }
    if (name == valueColumn()) {
      out = text;
      return true;
    }
    if (name == keyColumn()) {
      out = key;
      return true;
    }
    return false;
  }
  size_t i = indexOf(name);
  if (i == cells_.size()) return false;
  const Value& v = cells_[i].second;
  out = v.kind() == ValueKind::vkString ? v.strVal() : valueToString(v);
  return true;
}

}  // namespace velmora
