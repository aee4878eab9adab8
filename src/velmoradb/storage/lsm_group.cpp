// Groups of store writes that a replay applies all together or not at all.
#include "velmoradb/storage/lsm.h"

namespace velmora {

void LSMTree::beginGroup() {
  std::lock_guard<std::mutex> guard(lock_);
  requireOpen();
  ++groupDepth_;
}

void LSMTree::endGroup() {
  std::lock_guard<std::mutex> guard(lock_);
  if (groupDepth_ == 0 || --groupDepth_ > 0) return;
  if (closed_) {
    groupHeld_ = false;
    return;
  }
  settleGroupUnsafe();
}

void LSMTree::groupWriteUnsafe(const WriteBatch& ops, int64_t t) {
  if (!groupHeld_) {
    // Nothing of the group is logged yet: the memtable may still be frozen
    // before its first record, as for any write.
    int64_t need = 0;
    for (const auto& [key, value] : ops)
      need += accountedSize(key.size(), value ? value->size() : 0);
    if (!memtable_.empty() && memtable_.size() + need > memtableMaxSize_) freezeUnsafe();
  }
  std::string encoded = encodeWalBatch(ops);
  if (groupHeld_) {
    std::lock_guard<std::mutex> walGuard(walLock_);
    wal_->writeBatchEncoded(groupHeldOps_, groupHeldId_, false);
  }
  groupHeldOps_ = std::move(encoded);
  groupHeldId_ = uint64_t(t);
  groupHeld_ = true;
  for (const auto& [key, value] : ops) {
    memtable_.putAlways(key, value ? std::string_view(*value) : std::string_view(), t, !value);
  }
}

void LSMTree::settleGroupUnsafe() {
  if (!groupHeld_) return;
  {
    std::lock_guard<std::mutex> walGuard(walLock_);
    wal_->writeBatchEncoded(groupHeldOps_, groupHeldId_, true);
  }
  groupHeld_ = false;
  std::string().swap(groupHeldOps_);
  afterLoggedUnsafe();
}

}  // namespace velmora
