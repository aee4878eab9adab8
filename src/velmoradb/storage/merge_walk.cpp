/*
 * Merges several key-ordered runs into one ascending walk that yields each key once, from its
 * lowest-ranked holder. One cursor, the lead, stays outside the heap while the others wait in it
 * as small copies of their key and rank. A flag remembers that the lead is strictly below the
 * heap, which lets a step skip the search for duplicates and lets whole table runs be passed at
 * once.
 */
#include "velmoradb/storage/merge_walk.h"

#include <utility>

namespace velmora {

namespace {

// Equal keys are ordered by rank, so the newest source surfaces first and becomes the lead.
template <typename A, typename B>
bool before(const A& a, const B& b) {
  int c = KeyLess::compare(a.key, b.key);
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

MergeWalk::MergeWalk(std::vector<MergeCursor> cursors) : cursors_(std::move(cursors)) {
  if (cursors_.empty()) {
    done_ = true;
    return;
  }
  heap_.reserve(cursors_.size());
  for (size_t i = 0; i < cursors_.size(); ++i) heap_.push_back({cursors_[i].key, cursors_[i].rank, i});
  // Heapifies bottom-up from the last parent; leaves need no sifting.
  for (size_t i = heap_.size() / 2; i-- > 0;) siftDown(i);
  lead_ = heap_[0].at;
  popTop();
}

void MergeWalk::siftDown(size_t i) {
  const size_t n = heap_.size();
  const Item moving = heap_[i];
  for (;;) {
    size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && before(heap_[child + 1], heap_[child])) ++child;
    if (!before(heap_[child], moving)) break;
    heap_[i] = heap_[child];
    i = child;
  }
  heap_[i] = moving;
}

void MergeWalk::popTop() {
  heap_[0] = heap_.back();
  heap_.pop_back();
  if (!heap_.empty()) siftDown(0);
}

void MergeWalk::next() {
  MergeCursor& lead = cursors_[lead_];
  if (!leadBelow_) {
    // Older versions of the current key are passed over unread.
    while (!heap_.empty() && heap_[0].key == lead.key) {
      MergeCursor& older = cursors_[heap_[0].at];
      if (older.advance()) {
        heap_[0].key = older.key;
        siftDown(0);
      } else {
        popTop();
      }
    }
  }
  if (!lead.advance()) {
    if (heap_.empty()) {
      done_ = true;
      return;
    }
    // The new lead may share its key with the next waiting cursor, so the flag is cleared and the
    // following step looks for duplicates.
    lead_ = heap_[0].at;
    popTop();
    leadBelow_ = false;
    return;
  }
  if (heap_.empty()) {
    leadBelow_ = true;
    return;
  }
  int c = KeyLess::compare(lead.key, heap_[0].key);
  if (c < 0) {
    leadBelow_ = true;
    return;
  }
  leadBelow_ = false;
  if (c == 0 && lead.rank < heap_[0].rank) return;
  // Lead and top trade places with one sift instead of a push and a pop.
  const Item waiting{lead.key, lead.rank, lead_};
  lead_ = heap_[0].at;
  heap_[0] = waiting;
  siftDown(0);
}

size_t MergeWalk::runEnd() const {
  const MergeCursor& lead = cursors_[lead_];
  const SSTable& t = *lead.table;
  if (heap_.empty()) return lead.end;
  if (!leadBelow_) return lead.pos + 1;
  // Galloping from the lead's position: a long run costs a logarithmic
  // number of comparisons, a run of one key a single comparison.
  const std::string_view bound = heap_[0].key;
  // With the lead at 10, positions 11, 12, 14 and 18 are probed; if 18 is the first not below the
  // bound, the binary search covers 15 to 18.
  size_t lo = lead.pos + 1, step = 1, hi = lo;
  while (hi < lead.end && KeyLess::compare(t.index[hi].key, bound) < 0) {
    lo = hi + 1;
    step *= 2;
    hi = lead.pos + step;
  }
  if (hi > lead.end) hi = lead.end;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (KeyLess::compare(t.index[mid].key, bound) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

void MergeWalk::passRun(size_t to) {
  MergeCursor& lead = cursors_[lead_];
  if (to > lead.pos + 1) {
    // Every key before `to` is below the heap's top, and so is the last one.
    lead.pos = to - 1;
    lead.key = lead.table->index[lead.pos].key;
    leadBelow_ = true;
  }
  next();
}

}  // namespace velmora
