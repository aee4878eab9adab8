// Lookups and walks of the context's B+tree indexes (TableIndexMap of context.h).
#include "velmoradb/exec/context.h"

#include "velmoradb/exec/operators/index_entries.h"
#include "velmoradb/exec/rows/entry_reads.h"

namespace velmora {

TableIndexMap::iterator TableIndexMap::find(const std::string& key) {
  auto it = map_.find(key);
  if (it != map_.end()) fillPendingIndex(it->second);
  return it;
}

TableIndexMap::const_iterator TableIndexMap::find(const std::string& key) const {
  auto it = map_.find(key);
  if (it != map_.end()) fillPendingIndex(it->second);
  return it;
}

const BTreeIndexPtr& TableIndexMap::at(const std::string& key) const {
  const BTreeIndexPtr& index = map_.at(key);
  fillPendingIndex(index);
  return index;
}

void TableIndexMap::fillAll() const {
  for (const auto& [key, index] : map_) fillPendingIndex(index);
}

void TableIndexMap::fillForTransaction() const {
  if (owner_ && openTransaction(*owner_)) fillAll();
}

TableIndexMap::iterator TableIndexMap::begin() {
  fillForTransaction();
  return map_.begin();
}

TableIndexMap::const_iterator TableIndexMap::begin() const {
  fillForTransaction();
  return map_.begin();
}

}  // namespace velmora
