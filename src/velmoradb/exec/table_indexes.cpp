// Lookups and walks of the context's in-memory indexes that may wait for
// their entries (LazyIndexMap of lazy_index_map.h).
#include <stdexcept>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/operators/fts_entries.h"
#include "velmoradb/exec/operators/index_entries.h"
#include "velmoradb/exec/operators/vector_entries.h"
#include "velmoradb/exec/rows/entry_reads.h"

namespace velmora {

namespace {

// Fills a pending index; false when the index stays pending and reads as
// absent. A B+tree fill that fails raises its error to the reader instead.
bool filledForUse(const BTreeIndexPtr& index) {
  fillPendingIndex(index);
  return true;
}

bool filledForUse(const FullTextIndexPtr& index) { return fillPendingFullText(index); }

bool filledForUse(const VectorIndexPtr& index) { return fillPendingVector(index); }

}  // namespace

template <class IndexPtr>
typename LazyIndexMap<IndexPtr>::iterator LazyIndexMap<IndexPtr>::find(const std::string& key) {
  auto it = map_.find(key);
  if (it != map_.end() && !filledForUse(it->second)) return map_.end();
  return it;
}

template <class IndexPtr>
typename LazyIndexMap<IndexPtr>::const_iterator LazyIndexMap<IndexPtr>::find(
    const std::string& key) const {
  auto it = map_.find(key);
  if (it != map_.end() && !filledForUse(it->second)) return map_.end();
  return it;
}

template <class IndexPtr>
const IndexPtr& LazyIndexMap<IndexPtr>::at(const std::string& key) const {
  const IndexPtr& index = map_.at(key);
  if (!filledForUse(index)) throw std::out_of_range("index not filled: " + key);
  return index;
}

template <class IndexPtr>
void LazyIndexMap<IndexPtr>::fillAll() const {
  for (const auto& [key, index] : map_) filledForUse(index);
}

template <class IndexPtr>
void LazyIndexMap<IndexPtr>::fillForTransaction() const {
  if (owner_ && openTransaction(*owner_)) fillAll();
}

template <class IndexPtr>
typename LazyIndexMap<IndexPtr>::iterator LazyIndexMap<IndexPtr>::begin() {
  fillForTransaction();
  return map_.begin();
}

template <class IndexPtr>
typename LazyIndexMap<IndexPtr>::const_iterator LazyIndexMap<IndexPtr>::begin() const {
  fillForTransaction();
  return map_.begin();
}

template class LazyIndexMap<BTreeIndexPtr>;
template class LazyIndexMap<FullTextIndexPtr>;
template class LazyIndexMap<VectorIndexPtr>;

}  // namespace velmora
