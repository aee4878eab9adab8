// A map of the context's in-memory indexes that may wait for their entries
// until their first use, and the one place that decides when such an index
// is filled (exec/table_indexes.cpp).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "velmoradb/fts/inverted_index.h"
#include "velmoradb/storage/btree.h"
#include "velmoradb/vector/hnsw.h"

namespace velmora {

class ExecutionContext;

using FullTextIndexPtr = std::shared_ptr<fts::InvertedIndex>;
using VectorIndexPtr = std::shared_ptr<vec::HNSWIndex>;

// The context's indexes of one kind by key ("<table>.<col>[.<col>]").
// Lookups (find, at) fill a pending index before handing it out, so a
// reader always sees every row; an index whose fill failed reads as absent
// from find when its kind says so (a full-text or vector index: readers
// then answer as when an open could not build it). Walking the map (the
// row writers do) fills nothing outside a transaction: a writer that meets a
// pending index hands its change to the index, which keeps it for the fill
// (a vector index keeps none: its writers look it up, which fills it).
// Inside the owner's open transaction a walk fills the pending indexes
// first, since the transaction's rows reach the store only at COMMIT and
// their entries must be undoable. `peek` and `count` never fill.
// A fill reads the store: no lookup may run while the store walks its entries.
template <class IndexPtr>
class LazyIndexMap {
 public:
  using Map = std::map<std::string, IndexPtr>;
  using iterator = typename Map::iterator;
  using const_iterator = typename Map::const_iterator;

  explicit LazyIndexMap(const ExecutionContext* owner) : owner_(owner) {}
  LazyIndexMap(const LazyIndexMap& other) = default;
  // Takes the other map's indexes; the owner stays.
  LazyIndexMap& operator=(const LazyIndexMap& other) {
    map_ = other.map_;
    return *this;
  }

  iterator find(const std::string& key);
  const_iterator find(const std::string& key) const;
  // Raises std::out_of_range for a key the map lacks; fills like find.
  const IndexPtr& at(const std::string& key) const;
  IndexPtr peek(const std::string& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second;
  }
  size_t count(const std::string& key) const { return map_.count(key); }
  bool empty() const { return map_.empty(); }
  IndexPtr& operator[](const std::string& key) { return map_[key]; }
  size_t erase(const std::string& key) { return map_.erase(key); }
  // Takes out every index whose key `gone` accepts; fills nothing.
  template <class Pred>
  void eraseIf(Pred gone) {
    std::erase_if(map_, [&](const auto& entry) { return gone(entry.first); });
  }
  // Every index as it is, pending or not: for readers that pick one index
  // by its key and then look it up (find) to use it.
  const Map& asIs() const { return map_; }

  iterator begin();
  const_iterator begin() const;
  iterator end() { return map_.end(); }
  const_iterator end() const { return map_.end(); }
  const_iterator lower_bound(const std::string& key) const { return map_.lower_bound(key); }
  // Fills every pending index now (what an open did before indexes waited).
  void fillAll() const;

 private:
  void fillForTransaction() const;

  const ExecutionContext* owner_;
  Map map_;
};

// Instantiated in exec/table_indexes.cpp.
using TableIndexMap = LazyIndexMap<BTreeIndexPtr>;
using FullTextIndexMap = LazyIndexMap<FullTextIndexPtr>;
using VectorIndexMap = LazyIndexMap<VectorIndexPtr>;

extern template class LazyIndexMap<BTreeIndexPtr>;
extern template class LazyIndexMap<FullTextIndexPtr>;
extern template class LazyIndexMap<VectorIndexPtr>;

}  // namespace velmora
