// Merging SSTables: a k-way merge over the inputs' key indexes that keeps the
// newest record of every key and writes the result as one ordinary table.
#include "velmoradb/storage/merge_walk.h"
#include "velmoradb/storage/sstable.h"

namespace velmora {

std::optional<SSTable> mergeSSTables(const std::vector<const SSTable*>& newestFirst,
                                     const std::string& path,
                                     const std::function<bool(std::string_view)>& keepTombstone) {
  // The walk yields every key once, from the newest input holding it, and
  // passes over the older versions unread.
  std::vector<MergeCursor> cursors;
  size_t total = 0;
  for (size_t r = 0; r < newestFirst.size(); ++r) {
    const SSTable& t = *newestFirst[r];
    total += t.index.size();
    if (!t.index.empty()) cursors.push_back(MergeCursor::ofTable(t, 0, t.index.size(), r));
  }
  std::vector<EntryView> out;
  out.reserve(total);
  for (MergeWalk walk(std::move(cursors)); !walk.done(); walk.next()) {
    const MergeCursor& c = walk.current();
    std::optional<EntryView> e = viewSSTableRecord(*c.table, c.table->index[c.pos]);
    // Leaving the record out would bring an older version of its key back.
    if (!e) throw ValueError("Cannot merge SSTable: unreadable record in " + c.table->path);
    if (!e->deleted || keepTombstone(e->key)) out.push_back(*e);
  }
  if (out.empty()) return std::nullopt;
  return writeSSTableViews(out, path, 0);
}

}  // namespace velmora
