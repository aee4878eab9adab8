// Merging a store's SSTables so that their number and the bytes they hold
// stay bounded: the newest tables of similar size are merged into one.
#include <limits>

#include "velmoradb/storage/fileops.h"
#include "velmoradb/storage/lsm.h"
#include "velmoradb/storage/manifest.h"

namespace velmora {

size_t mergeSuffixLength(const std::vector<int64_t>& sizesOldestFirst, size_t maxTables) {
  size_t n = sizesOldestFirst.size();
  if (n <= maxTables || n < 2) return 0;
  // The two newest tables, then each older one that is not larger than what
  // is merged so far: going older, every table left is larger than all newer
  // ones together, so sizes at least double and every byte is rewritten a
  // logarithmic number of times (a looser test would rewrite a large table
  // at every merge).
  size_t k = 2;
  int64_t sum = sizesOldestFirst[n - 1] + sizesOldestFirst[n - 2];
  while (k < n && sizesOldestFirst[n - k - 1] <= sum) {
    sum += sizesOldestFirst[n - k - 1];
    ++k;
  }
  // Never more than maxTables tables afterwards.
  return std::max(k, n - maxTables + 1);
}

void LSMTree::maybeMergeUnsafe() {
  // Only while every table is listed by a MANIFEST on disk: the merged
  // MANIFEST must not be the first to list a flushed table.
  if (rotationBlocked_ || sstables_.size() <= kMaxTables) return;
  std::vector<int64_t> sizes;
  sizes.reserve(sstables_.size());
  for (const auto& t : sstables_) sizes.push_back(t.isOpen() ? t.mmap->fileSize : 0);
  size_t k = mergeSuffixLength(sizes, kMaxTables);
  if (k < 2 || nextSstId_ == std::numeric_limits<int64_t>::max()) return;
  const size_t first = sstables_.size() - k;
  std::vector<const SSTable*> inputs;
  for (size_t i = sstables_.size(); i-- > first;) inputs.push_back(&sstables_[i]);
  // A tombstone is dropped once no older table can hold its key.
  auto olderHolds = [&](std::string_view key) {
    for (size_t i = 0; i < first; ++i) {
      const SSTable& t = sstables_[i];
      if (key < t.minKey || key > t.maxKey) continue;
      size_t p = t.lowerBound(key);
      if (p < t.index.size() && t.index[p].key == key) return true;
    }
    return false;
  };
  int64_t id = nextSstId_++;
  std::string path = joinPath(joinPath(dir_, "sstables"), std::to_string(id) + ".sst");
  // A failed write removes its partial file; the inputs stay as they are.
  std::optional<SSTable> merged = mergeSSTables(inputs, path, olderHolds);
  if (merged) merged->id = id;

  std::vector<const SSTable*> list;
  for (size_t i = 0; i < first; ++i) list.push_back(&sstables_[i]);
  if (merged) list.push_back(&*merged);
  ++manifestSeq_;
  try {
    writeManifest(dir_, list, manifestSeq_);
  } catch (...) {
    // The MANIFEST on disk may list either set; both hold the same data, so
    // no file is removed. The next flush lists the inputs again, and until
    // then the log is not rotated. The merged file, if unlisted, is removed
    // by a later open.
    if (merged) velmora::close(*merged);
    rotationBlocked_ = true;
    throw;
  }
  std::vector<SSTable> done(std::make_move_iterator(sstables_.begin() + ptrdiff_t(first)),
                            std::make_move_iterator(sstables_.end()));
  sstables_.resize(first);
  if (merged) sstables_.push_back(std::move(*merged));
  // No MANIFEST lists the inputs any more; a crash before their removal
  // leaves them for the next open to remove.
  for (auto& t : done) {
    velmora::close(t);
    if (fileOps().unlink(t.path) != 0) {
      storageNote("[WARN] Cannot remove merged SSTable: " + t.path + ": " + errnoText(errno));
    }
  }
}

}  // namespace velmora
