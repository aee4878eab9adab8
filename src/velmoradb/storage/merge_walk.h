// A k-way merge over the key-ordered runs of a store's sources (memtable
// ranges and table index ranges): every key once, taken from the newest
// source that holds it, with one key comparison per step while one source
// keeps the lead.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "velmoradb/storage/memtable.h"
#include "velmoradb/storage/sstable.h"

namespace velmora {

// One source's run of keys, walked in key order. The keys view memtable
// nodes or a table's mapped index, so a cursor is valid only while its
// source is neither changed nor closed (the store's tree lock held).
struct MergeCursor {
  const SSTable* table = nullptr;  // null: a memtable range
  MemTable::Map::const_iterator it, last;
  size_t pos = 0, end = 0;  // index positions of a table run
  size_t rank = 0;          // age order: 0 is the newest source
  std::string_view key;     // the current key

  // Runs of at least one key (it != last, from < to).
  static MergeCursor ofMemTable(MemTable::Map::const_iterator first, MemTable::Map::const_iterator last,
                                size_t rank);
  static MergeCursor ofTable(const SSTable& table, size_t from, size_t to, size_t rank);

  // Moves to the next key of the run; false when the run is over.
  bool advance() {
    if (table) {
      if (++pos == end) return false;
      key = table->index[pos].key;
      return true;
    }
    if (++it == last) return false;
    key = it->first;
    return true;
  }
};

// The merge itself. The lead cursor decides the current key; the other
// cursors wait in a binary heap of small items ordered by (key, rank). While
// the lead stays below the heap's top, a step costs one comparison and no
// heap work.
class MergeWalk {
 public:
  // Cursors of distinct ranks, each holding at least one key.
  explicit MergeWalk(std::vector<MergeCursor> cursors);

  bool done() const { return done_; }
  // The newest source holding the current key, at that key.
  const MergeCursor& current() const { return cursors_[lead_]; }
  // Passes over the current key in every source.
  void next();
  // For a table lead: the end of its run, the first position whose key some
  // other source reaches first or also holds (the run's end when no other
  // source is left). Every position from the lead's up to it decides its key.
  size_t runEnd() const;
  // Passes over the lead's positions before `to` (lead's pos < to <= runEnd()).
  void passRun(size_t to);

 private:
  // A waiting cursor: its current key and rank, and where it is in cursors_.
  struct Item {
    std::string_view key;
    size_t rank;
    size_t at;
  };
  void siftDown(size_t i);
  void popTop();

  std::vector<MergeCursor> cursors_;
  std::vector<Item> heap_;
  size_t lead_ = 0;
  bool leadBelow_ = false;  // the lead's key is below every key in the heap
  bool done_ = false;
};

}  // namespace velmora
