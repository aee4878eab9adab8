#include "velmoradb/storage/merge_walk.h"

#include <utility>

namespace velmora {

namespace {

// (key, rank) order: the smaller key first, and of equal keys the newer source.
bool before(const MergeCursor& a, const MergeCursor& b) {
  int c = a.key.compare(b.key);
  return c < 0 || (c == 0 && a.rank < b.rank);
}

}  // namespace

MergeCursor MergeCursor::ofMemTable(MemTable::Map::const_iterator first, MemTable::Map::const_iterator last,
                                    size_t rank) {
  MergeCursor c;
  c.it = first;
  c.last = last;
  c.rank = rank;
  c.key = first->first;
  return c;
}

MergeCursor MergeCursor::ofTable(const SSTable& table, size_t from, size_t to, size_t rank) {
  MergeCursor c;
  c.table = &table;
  c.pos = from;
  c.end = to;
  c.rank = rank;
  c.key = table.index[from].key;
  return c;
}

MergeWalk::MergeWalk(std::vector<MergeCursor> cursors) : heap_(std::move(cursors)) {
  if (heap_.empty()) {
    done_ = true;
    return;
  }
  for (size_t i = heap_.size() / 2; i-- > 0;) siftDown(i);
  lead_ = heap_[0];
  popTop();
}

void MergeWalk::siftDown(size_t i) {
  const size_t n = heap_.size();
  MergeCursor moving = std::move(heap_[i]);
  for (;;) {
    size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && before(heap_[child + 1], heap_[child])) ++child;
    if (!before(heap_[child], moving)) break;
    heap_[i] = std::move(heap_[child]);
    i = child;
  }
  heap_[i] = std::move(moving);
}

void MergeWalk::popTop() {
  heap_[0] = std::move(heap_.back());
  heap_.pop_back();
  if (!heap_.empty()) siftDown(0);
}

void MergeWalk::next() {
  if (!leadBelow_) {
    // Older versions of the current key are passed over unread.
    while (!heap_.empty() && heap_[0].key == lead_.key) {
      if (heap_[0].advance()) {
        siftDown(0);
      } else {
        popTop();
      }
    }
  }
  if (!lead_.advance()) {
    if (heap_.empty()) {
      done_ = true;
      return;
    }
    lead_ = heap_[0];
    popTop();
    leadBelow_ = false;
    return;
  }
  if (heap_.empty()) {
    leadBelow_ = true;
    return;
  }
  int c = lead_.key.compare(heap_[0].key);
  if (c < 0) {
    leadBelow_ = true;
    return;
  }
  leadBelow_ = false;
  if (c == 0 && lead_.rank < heap_[0].rank) return;
  std::swap(lead_, heap_[0]);
  siftDown(0);
}

size_t MergeWalk::runEnd() const {
  const SSTable& t = *lead_.table;
  if (heap_.empty()) return lead_.end;
  if (!leadBelow_) return lead_.pos + 1;
  // Galloping from the lead's position: a long run costs a logarithmic
  // number of comparisons, a run of one key a single comparison.
  const std::string_view bound = heap_[0].key;
  size_t lo = lead_.pos + 1, step = 1, hi = lo;
  while (hi < lead_.end && t.index[hi].key < bound) {
    lo = hi + 1;
    step *= 2;
    hi = lead_.pos + step;
  }
  if (hi > lead_.end) hi = lead_.end;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (t.index[mid].key < bound) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

void MergeWalk::passRun(size_t to) {
  if (to > lead_.pos + 1) {
    // Every key before `to` is below the heap's top, and so is the last one.
    lead_.pos = to - 1;
    lead_.key = lead_.table->index[lead_.pos].key;
    leadBelow_ = true;
  }
  next();
}

}  // namespace velmora
