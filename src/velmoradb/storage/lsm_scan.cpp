// Scans of a store: one walk over the memtables and the mapped tables that
// hands each live pair of a key prefix to a visitor as views, in the store's
// scan order, without gathering them first.
#include <optional>

#include "velmoradb/storage/lsm.h"
#include "velmoradb/storage/merge_walk.h"

namespace velmora {

namespace {

// The smallest key above every key that starts with prefix; none when no key
// is (an empty prefix, or one of 0xFF bytes only).
std::optional<std::string> prefixEnd(std::string_view prefix) {
  std::string end(prefix);
  while (!end.empty() && uint8_t(end.back()) == 0xFF) end.pop_back();
  if (end.empty()) return std::nullopt;
  end.back() = char(uint8_t(end.back()) + 1);
  return end;
}

// The keys of one source that start with the prefix, walked in key order:
// a range of a memtable's map or of a table's index, both viewed in place.
struct ScanSource {
  using MapIt = MemTable::Map::const_iterator;
  const SSTable* table = nullptr;
  MapIt first, it, last;                 // memtable range
  size_t firstPos = 0, pos = 0, endPos = 0;  // index range of a table

  bool done() const { return table ? pos == endPos : it == last; }
  std::string_view key() const { return table ? table->index[pos].key : std::string_view(it->first); }
  void next() {
    if (table) {
      ++pos;
    } else {
      ++it;
    }
  }
  void rewind() {
    it = first;
    pos = firstPos;
  }
};

}  // namespace

bool LSMTree::visitPrefix(std::string_view prefix, const ScanVisitor& visit) {
  std::lock_guard<std::mutex> guard(lock_);
  return visitPrefixUnsafe(prefix, visit);
}

std::vector<MergeCursor> LSMTree::prefixCursorsUnsafe(std::string_view prefix) const {
  const std::optional<std::string> end = prefixEnd(prefix);
  std::vector<MergeCursor> cursors;
  cursors.reserve(2 + sstables_.size());
  size_t rank = 0;
  for (const MemTable* m : {&memtable_, &immutable_}) {
    auto first = m->items().lower_bound(prefix);
    auto last = end ? m->items().lower_bound(*end) : m->items().end();
    if (first != last) cursors.push_back(MergeCursor::ofMemTable(first, last, rank));
    ++rank;
  }
  for (auto t = sstables_.rbegin(); t != sstables_.rend(); ++t, ++rank) {
    // A table whose key range misses the prefix is passed over without a search.
    if (t->index.empty() || KeyLess::less(t->maxKey, prefix) || (end && !KeyLess::less(t->minKey, *end))) {
      continue;
    }
    size_t from = t->lowerBound(prefix);
    size_t to = end ? t->lowerBound(*end) : t->index.size();
    if (from < to) cursors.push_back(MergeCursor::ofTable(*t, from, to, rank));
  }
  return cursors;
}

bool LSMTree::visitPrefixInOrder(std::string_view prefix, const ScanVisitor& visit) {
  std::lock_guard<std::mutex> guard(lock_);
  requireOpen();
  // A key is decided by the newest source holding it (a tombstone or an
  // unreadable record included).
  for (MergeWalk walk(prefixCursorsUnsafe(prefix)); !walk.done(); walk.next()) {
    const MergeCursor& c = walk.current();
    if (!c.table) {
      const MemTable::Slot& slot = c.it->second;
      if (!slot.deleted && !visit(c.key, slot.value)) return false;
      continue;
    }
    std::optional<EntryView> e = viewSSTableRecord(*c.table, c.table->index[c.pos]);
    if (e && !e->deleted && !visit(e->key, e->value)) return false;
  }
  return true;
}

size_t LSMTree::countPrefix(std::string_view prefix) {
  std::lock_guard<std::mutex> guard(lock_);
  requireOpen();
  size_t n = 0;
  MergeWalk walk(prefixCursorsUnsafe(prefix));
  while (!walk.done()) {
    const MergeCursor& c = walk.current();
    if (!c.table) {
      n += !c.it->second.deleted;
      walk.next();
      continue;
    }
    // The keys up to the run's end are this table's alone: its tombstones
    // and unreadable records are the only ones not counted.
    const size_t from = c.pos, to = walk.runEnd();
    n += (to - from) - deadRecords(*c.table).in(from, to);
    walk.passRun(to);
  }
  return n;
}

std::vector<KeyValue> LSMTree::scanAll() { return scanPrefix({}); }

std::vector<KeyValue> LSMTree::scanPrefix(std::string_view prefix) {
  std::vector<KeyValue> out;
  visitPrefix(prefix, [&out](std::string_view k, std::string_view v) {
    out.emplace_back(k, v);
    return true;
  });
  return out;
}

bool LSMTree::visitPrefixUnsafe(std::string_view prefix, const ScanVisitor& visit) {
  requireOpen();
  const std::optional<std::string> end = prefixEnd(prefix);
  // Newest source first; keys view memtable nodes and mapped index keys, both
  // stable while the tree lock is held.
  std::vector<ScanSource> sources;
  sources.reserve(2 + sstables_.size());
  for (const MemTable* m : {&memtable_, &immutable_}) {
    ScanSource s;
    s.first = m->items().lower_bound(prefix);
    s.last = end ? m->items().lower_bound(*end) : m->items().end();
    s.rewind();
    if (!s.done()) sources.push_back(s);
  }
  for (auto t = sstables_.rbegin(); t != sstables_.rend(); ++t) {
    ScanSource s;
    s.table = &*t;
    s.firstPos = t->lowerBound(prefix);
    s.endPos = end ? t->lowerBound(*end) : t->index.size();
    s.rewind();
    if (!s.done()) sources.push_back(s);
  }
  // A key is decided by the newest source holding it (a tombstone or an
  // unreadable record included). Each source is walked in key order beside
  // one cursor per newer source, so no set of seen keys is needed.
  for (size_t j = 0; j < sources.size(); ++j) {
    ScanSource& src = sources[j];
    for (size_t m = 0; m < j; ++m) sources[m].rewind();
    for (; !src.done(); src.next()) {
      std::string_view k = src.key();
      bool shadowed = false;
      for (size_t m = 0; m < j && !shadowed; ++m) {
        ScanSource& newer = sources[m];
        while (!newer.done() && KeyLess::less(newer.key(), k)) newer.next();
        shadowed = !newer.done() && newer.key() == k;
      }
      if (shadowed) continue;
      if (!src.table) {
        const MemTable::Slot& slot = src.it->second;
        if (!slot.deleted && !visit(k, slot.value)) return false;
        continue;
      }
      std::optional<EntryView> e = viewSSTableRecord(*src.table, src.table->index[src.pos]);
      if (e && !e->deleted && !visit(e->key, e->value)) return false;
    }
  }
  return true;
}

}  // namespace velmora
