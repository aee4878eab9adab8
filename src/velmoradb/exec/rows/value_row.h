// The run-time row `ValueRow`: column name (exact, case-sensitive) to value,
// with the interface of a map, held compactly: the cells sit in one vector in
// the order they were added, and each cell's name is a reference to the one
// shared copy of that name (interned once per process), so a row costs one
// allocation for its cells plus whatever long texts its values hold (short
// texts live inside the value). Rows are values, never shared.
//
// A row read from the store holds its key part and row text only, until the
// map interface is first used; the cells read before that come from the row
// text split once into the places of its values (see peekStoredText).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmoradb/core/types.h"

namespace velmora {

// The one shared copy of a column name: the same text gives the same object,
// which lives as long as the process. Safe to call from any thread.
const std::string& internColumnName(std::string_view name);

class ValueRow {
 public:
  // One cell, read like a map element: `.first` the name, `.second` the value.
  struct Entry {
    const std::string& first;
    Value second;

    Entry(const std::string& name, Value v) : first(name), second(std::move(v)) {}
    Entry(const Entry&) = default;
    Entry(Entry&&) noexcept = default;
    // The name is a reference, so assignment rebuilds the cell in place.
    Entry& operator=(Entry&& o) noexcept {
      if (this != &o) {
        std::destroy_at(this);
        std::construct_at(this, std::move(o));
      }
      return *this;
    }
    Entry& operator=(const Entry& o) {
      if (this != &o) {
        Entry copy(o);
        *this = std::move(copy);
      }
      return *this;
    }
  };

  using key_type = std::string;
  using mapped_type = Value;
  using value_type = Entry;
  using size_type = std::size_t;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  ValueRow() = default;
  ValueRow(const ValueRow&) = default;
  ValueRow& operator=(const ValueRow&) = default;
  // A moved-from row is empty and holds no stored entry.
  ValueRow(ValueRow&& o) noexcept : cells_(std::move(o.cells_)), stamp_(o.stamp_) {
    o.cells_.clear();
    o.stamp_ = 0;
  }
  ValueRow& operator=(ValueRow&& o) noexcept {
    if (this != &o) {
      cells_ = std::move(o.cells_);
      stamp_ = o.stamp_;
      o.cells_.clear();
      o.stamp_ = 0;
    }
    return *this;
  }
  ValueRow(std::initializer_list<std::pair<std::string_view, Value>> cells) {
    cells_.reserve(cells.size());
    for (const auto& [name, v] : cells) insert_or_assign(name, v);
  }

  iterator begin() { return cellsNow().begin(); }
  iterator end() { return cellsNow().end(); }
  const_iterator begin() const { return cellsNow().begin(); }
  const_iterator end() const { return cellsNow().end(); }
  const_iterator cbegin() const { return cellsNow().cbegin(); }
  const_iterator cend() const { return cellsNow().cend(); }

  size_type size() const { return cellsNow().size(); }
  bool empty() const { return cellsNow().empty(); }
  void clear() {
    cells_.clear();
    stamp_ = 0;
  }
  void reserve(size_type n) { cellsNow().reserve(n); }
  void swap(ValueRow& other) noexcept {
    cells_.swap(other.cells_);
    std::swap(stamp_, other.stamp_);
  }

  iterator find(std::string_view name) { return cellsNow().begin() + static_cast<std::ptrdiff_t>(indexOf(name)); }
  const_iterator find(std::string_view name) const {
    return cellsNow().begin() + static_cast<std::ptrdiff_t>(indexOf(name));
  }
  size_type count(std::string_view name) const { return indexOf(name) < cellsNow().size() ? 1 : 0; }
  bool contains(std::string_view name) const { return indexOf(name) < cellsNow().size(); }

  // ---- rows of stored entries, decoded on first use ----

  // The row of one stored entry (key without the table prefix, row text):
  // "$key", "$value", the columns of the row text in order (a later segment
  // of the same name wins), then the key columns (which win over same-named
  // text columns). Only "$key" and "$value" are held at first; the columns
  // are decoded by the first use of the map interface.
  static ValueRow storedEntry(std::string keyPart, std::string rowText);
  // Makes this row the row of another stored entry, as storedEntry does,
  // reusing the room of its cells and texts: a scan whose consumer keeps
  // few rows makes one row object for all of them.
  void resetStoredEntry(std::string_view keyPart, std::string_view rowText);
  // True while the columns of a stored entry are not decoded yet.
  bool storedPending() const { return stamp_ != 0; }
  // The text of the cell `name` of a row whose columns are not decoded yet,
  // read without decoding the row: the first such read splits the stored
  // texts into the places of their values once, and later reads of any cell
  // look the name up in that split (after a few reads the row is decoded
  // once and read from then on). False when the decoded row would not hold
  // `name`.
  bool peekStoredText(std::string_view name, std::string& out) const;
  // The names of the cells a row whose columns are not decoded yet would
  // hold after "$key" and "$value", in their order (a name read twice is
  // listed twice), read without decoding the row: views into the row's
  // texts, valid while the row is unchanged. False for a decoded row.
  bool storedNames(std::vector<std::string_view>& out) const;

  Value& at(std::string_view name) {
    ensure();
    size_t i = indexOf(name);
    if (i == cells_.size()) throw std::out_of_range("ValueRow::at: no column '" + std::string(name) + "'");
    return cells_[i].second;
  }
  const Value& at(std::string_view name) const { return const_cast<ValueRow*>(this)->at(name); }

  // The cell of `name`, added as NULL when the row lacks it.
  Value& operator[](std::string_view name) {
    ensure();
    size_t i = indexOf(name);
    if (i < cells_.size()) return cells_[i].second;
    return cells_.emplace_back(internColumnName(name), Value()).second;
  }

  // Adds the cell when the row lacks `name`; an existing cell is kept.
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(std::string_view name, Args&&... args) {
    ensure();
    size_t i = indexOf(name);
    if (i < cells_.size()) return {cells_.begin() + static_cast<std::ptrdiff_t>(i), false};
    cells_.emplace_back(internColumnName(name), Value(std::forward<Args>(args)...));
    return {cells_.end() - 1, true};
  }
  template <typename V>
  std::pair<iterator, bool> emplace(std::string_view name, V&& v) {
    return try_emplace(name, std::forward<V>(v));
  }
  std::pair<iterator, bool> insert(const std::pair<std::string_view, Value>& cell) {
    return try_emplace(cell.first, cell.second);
  }

  // Sets the cell of `name`, adding it at the end when the row lacks it.
  template <typename V>
  std::pair<iterator, bool> insert_or_assign(std::string_view name, V&& v) {
    ensure();
    size_t i = indexOf(name);
    if (i < cells_.size()) {
      cells_[i].second = std::forward<V>(v);
      return {cells_.begin() + static_cast<std::ptrdiff_t>(i), false};
    }
    cells_.emplace_back(internColumnName(name), Value(std::forward<V>(v)));
    return {cells_.end() - 1, true};
  }
  // The same with a name that is already the shared copy (internColumnName).
  Value& setInterned(const std::string& interned, Value v) {
    ensure();
    size_t i = indexOf(interned);
    if (i < cells_.size()) return cells_[i].second = std::move(v);
    return cells_.emplace_back(interned, std::move(v)).second;
  }
  // Appends a cell the caller knows the row lacks, under a shared name.
  Value& appendInterned(const std::string& interned, Value v) {
    ensure();
    return cells_.emplace_back(interned, std::move(v)).second;
  }

  size_type erase(std::string_view name) {
    ensure();
    size_t i = indexOf(name);
    if (i == cells_.size()) return 0;
    cells_.erase(cells_.begin() + static_cast<std::ptrdiff_t>(i));
    return 1;
  }
  iterator erase(const_iterator pos) { return cellsNow().erase(pos); }
  iterator erase(const_iterator first, const_iterator last) { return cellsNow().erase(first, last); }

 private:
  // Decodes a stored entry's columns when they are still pending; every use
  // of the map interface goes through here first, so no iterator or
  // reference handed out is ever invalidated by the decoding.
  void ensure() const {
    if (stamp_ != 0) decodePending();
  }
  std::vector<Entry>& cellsNow() const {
    ensure();
    return cells_;
  }
  void decodePending() const;

  // The cells are searched by the caller after ensure().
  size_t indexOf(std::string_view name) const {
    ensure();
    const size_t n = cells_.size();
    for (size_t i = 0; i < n; ++i) {
      const std::string& have = cells_[i].first;
      if (have.size() != name.size()) continue;
      if (have.data() == name.data() || std::memcmp(have.data(), name.data(), name.size()) == 0) return i;
    }
    return n;
  }

  // Mutable: a stored entry's columns are decoded on first use, also
  // through a const row. Rows are never shared between threads.
  mutable std::vector<Entry> cells_;
  // Nonzero while the row is an undecoded stored entry: a number no other
  // stored entry of the process was given, under which the split of its
  // texts is remembered, and in its low bits the count of cells read so far.
  // Such a row is never changed before it is decoded, so its copies share
  // the number and the split.
  mutable uint64_t stamp_ = 0;
};

}  // namespace velmora
