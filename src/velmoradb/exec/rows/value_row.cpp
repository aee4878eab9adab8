#include "velmoradb/exec/rows/value_row.h"

#include <algorithm>

#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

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

// A row that has read this many cells from its stored texts decodes them all.
constexpr uint8_t kPeeksBeforeDecoding = 4;

}  // namespace

ValueRow ValueRow::storedEntry(std::string keyPart, std::string rowText) {
  static const std::string& keyName = internColumnName("$key");
  static const std::string& valueName = internColumnName("$value");
  ValueRow row;
  row.cells_.reserve(2);
  row.cells_.emplace_back(keyName, Value::ofString(std::move(keyPart)));
  row.cells_.emplace_back(valueName, Value::ofString(std::move(rowText)));
  row.pending_ = true;
  return row;
}

void ValueRow::decodePending() const {
  pending_ = false;
  peeks_ = 0;
  if (cells_.size() < 2) return;
  // A text segment may be named like "$key" or "$value" and replace that cell
  // while it is read; the key and, when that can happen, the text are copied.
  const std::string key = cells_[0].second.strVal();
  std::string textCopy;
  const bool selfNamed = cells_[1].second.strVal().find('$') != std::string::npos;
  if (selfNamed) textCopy = cells_[1].second.strVal();
  {
    const std::string& t = cells_[1].second.strVal();
    // Room for every cell up front, so the text read below stays in place.
    size_t room = 2 + static_cast<size_t>(std::count(t.begin(), t.end(), ',')) + 1 +
                  static_cast<size_t>(std::count(key.begin(), key.end(), '='));
    cells_.reserve(room);
  }
  std::string_view text = selfNamed ? std::string_view(textCopy) : std::string_view(cells_[1].second.strVal());
  auto set = [&](const std::string& name, std::string value) {
    for (auto& cell : cells_) {
      if (&cell.first == &name) {
        cell.second = Value::ofString(std::move(value));
        return;
      }
    }
    cells_.emplace_back(name, Value::ofString(std::move(value)));
  };
  size_t pos = 0;
  forEachRowDataSegment(text, [&](std::string_view name, std::string_view raw) {
    set(storedColumnName(pos++, name), unescapeRowVal(raw));
  });
  for (auto& [name, value] : parseKeyPart(key)) set(internColumnName(name), std::move(value));
}

bool ValueRow::peekStoredText(std::string_view name, std::string& out) const {
  if (pending_ && ++peeks_ > kPeeksBeforeDecoding) decodePending();
  if (!pending_) {
    size_t i = indexOf(name);
    if (i == cells_.size()) return false;
    const Value& v = cells_[i].second;
    out = v.kind() == ValueKind::vkString ? v.strVal() : valueToString(v);
    return true;
  }
  // The decoded row's precedence: key columns, then the last text segment of
  // the name, then the stored texts themselves.
  const std::string& key = cells_[0].second.strVal();
  const std::string& text = cells_[1].second.strVal();
  if (key.find(name) != std::string::npos) {
    bool found = false;
    for (auto& [n, v] : parseKeyPart(key)) {
      if (n == name) {
        out = std::move(v);
        found = true;
      }
    }
    if (found) return true;
  }
  bool hit = false;
  std::string_view raw;
  forEachRowDataSegment(text, [&](std::string_view n, std::string_view r) {
    if (n == name) {
      hit = true;
      raw = r;
    }
  });
  if (hit) {
    out = unescapeRowVal(raw);
    return true;
  }
  if (name == "$value") {
    out = text;
    return true;
  }
  if (name == "$key") {
    out = key;
    return true;
  }
  return false;
}

}  // namespace velmora
