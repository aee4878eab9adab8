// Merging SSTables: a k-way merge over the inputs' key indexes that keeps the
// newest record of every key and writes the result as one ordinary table.
#include <queue>

#include "velmoradb/storage/sstable.h"

namespace velmora {

std::optional<SSTable> mergeSSTables(const std::vector<const SSTable*>& newestFirst,
                                     const std::string& path,
                                     const std::function<bool(std::string_view)>& keepTombstone) {
  // One cursor per input; the heap yields the smallest key, and among equal
  // keys the newest input (lowest rank) first.
  struct Cursor {
    std::string_view key;
    size_t rank;
    size_t pos;
  };
  auto later = [](const Cursor& a, const Cursor& b) {
    return a.key != b.key ? a.key > b.key : a.rank > b.rank;
  };
  std::priority_queue<Cursor, std::vector<Cursor>, decltype(later)> heap(later);
  size_t total = 0;
  for (size_t r = 0; r < newestFirst.size(); ++r) {
    const SSTable& t = *newestFirst[r];
    total += t.index.size();
    if (!t.index.empty()) heap.push({t.index[0].key, r, 0});
  }
  std::vector<EntryView> out;
  out.reserve(total);
  while (!heap.empty()) {
    Cursor c = heap.top();
    heap.pop();
    const SSTable& t = *newestFirst[c.rank];
    std::optional<EntryView> e = viewSSTableRecord(t, t.index[c.pos]);
    // Leaving the record out would bring an older version of its key back.
    if (!e) throw ValueError("Cannot merge SSTable: unreadable record in " + t.path);
    if (!e->deleted || keepTombstone(e->key)) out.push_back(*e);
    // Older versions of the key are passed over.
    auto advance = [&](Cursor at) {
      const SSTable& from = *newestFirst[at.rank];
      if (++at.pos < from.index.size()) {
        at.key = from.index[at.pos].key;
        heap.push(at);
      }
    };
    advance(c);
    while (!heap.empty() && heap.top().key == c.key) {
      Cursor older = heap.top();
      heap.pop();
      advance(older);
    }
  }
  if (out.empty()) return std::nullopt;
  return writeSSTableViews(out, path, 0);
}

}  // namespace velmora
