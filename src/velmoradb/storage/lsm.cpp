#include "velmoradb/storage/lsm.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "velmoradb/core/errors.h"
#include "velmoradb/storage/fileops.h"
#include "velmoradb/storage/manifest.h"

namespace velmora {

namespace {
int64_t monotonicNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

LSMTree::LSMTree(const Private&) {}
LSMTree::~LSMTree() = default;

void LSMTree::requireOpen() const {
  if (closed_) throw IOError("LSM tree is closed: " + dir_);
}

void LSMTree::put(std::string_view key, std::string_view value) { write(key, value, false); }

void LSMTree::del(std::string_view key) { write(key, {}, true); }

void LSMTree::write(std::string_view key, std::string_view value, bool deleted) {
  int64_t t = monotonicNanos();
  std::lock_guard<std::mutex> guard(lock_);
  requireOpen();
  // Counted before anything is written: a write that fails part way counts
  // as a change too.
  writeCount_.fetch_add(1, std::memory_order_acq_rel);
  if (accountedSize(key.size(), value.size()) > memtableMaxSize_) {
    throw IOError(deleted ? "LSM delete failed after flush" : "LSM put failed after flush");
  }
  if (groupDepth_ > 0) {
    WriteBatch one;
    one.emplace_back(std::string(key),
                     deleted ? std::nullopt : std::optional<std::string>(std::string(value)));
    groupWriteUnsafe(one, t);
    return;
  }
  settleGroupUnsafe();
  // The fit is decided, and any flush done, before the record is logged.
  if (!memtable_.fits(key, value.size())) freezeUnsafe();
  {
    std::lock_guard<std::mutex> walGuard(walLock_);
    if (deleted) {
      wal_->writeDelete(key, uint64_t(t));
    } else {
      wal_->writePut(key, value, uint64_t(t));
    }
  }
  memtable_.put(key, value, t, deleted);
  afterLoggedUnsafe();
}

void LSMTree::writeBatch(const WriteBatch& ops) {
  int64_t t = monotonicNanos();
  std::lock_guard<std::mutex> guard(lock_);
  requireOpen();
  if (ops.empty()) return;
  writeCount_.fetch_add(1, std::memory_order_acq_rel);
  if (groupDepth_ > 0) {
    groupWriteUnsafe(ops, t);
    return;
  }
  settleGroupUnsafe();
  int64_t need = 0;
  for (const auto& [key, value] : ops) need += accountedSize(key.size(), value ? value->size() : 0);
  if (!memtable_.empty() && memtable_.size() + need > memtableMaxSize_) freezeUnsafe();
  {
    std::lock_guard<std::mutex> walGuard(walLock_);
    wal_->writeBatch(ops, uint64_t(t));
  }
  for (const auto& [key, value] : ops) {
    memtable_.putAlways(key, value ? std::string_view(*value) : std::string_view(), t, !value);
  }
  afterLoggedUnsafe();
}

void LSMTree::freezeUnsafe() {
  if (!immutable_.empty()) flushUnsafe();
  frozenLogEnd_ = wal_->logEnd();
  immutable_ = std::move(memtable_);
  memtable_ = newMemTable(memtableMaxSize_);
}

void LSMTree::afterLoggedUnsafe() {
  if (wal_->rotationCheckPending()) {
    wal_->clearRotationCheck();
    // The write is logged and stored; a failed rotation must not report it
    // as failed. The log raises on the next write if it is unusable.
    try {
      maybeRotateUnsafe();
    } catch (const std::exception& e) {
      storageNote(std::string("[WARN] WAL rotation failed: ") + e.what());
    }
  }
}

void LSMTree::maybeRotateUnsafe() {
  // Inside a group the carried records would make its writes durable one by one.
  if (replaying_ || rotationBlocked_ || groupDepth_ > 0 || groupHeld_) return;
  std::lock_guard<std::mutex> walGuard(walLock_);
  if (!wal_->isOpen() || !wal_->rotationDue()) return;
  // Records that live only in a memtable move into the new live file with
  // their original ids, the frozen memtable's first so the active one wins.
  std::vector<WalEntry> carry;
  carry.reserve(immutable_.len() + memtable_.len());
  for (const MemTable* m : {&immutable_, &memtable_}) {
    for (const auto& [k, s] : m->items()) {
      carry.push_back(WalEntry{s.deleted ? WalEntryKind::walDelete : WalEntryKind::walPut,
                               uint64_t(s.timestamp), std::string(k),
                               s.deleted ? std::string() : std::string(s.value)});
    }
  }
  // Every record of the old file is in a listed table or carried into the
  // new one: the new file replaces it, nothing is archived.
  wal_->rotate(carry, false);
  ++walRotations_;
  // The new live file holds no flush mark yet: a flush of the frozen memtable
  // claims nothing of it.
  frozenLogEnd_ = kWalHeaderSize;
}

std::pair<bool, std::string> LSMTree::get(std::string_view key) {
  std::lock_guard<std::mutex> guard(lock_);
  return getUnsafe(key);
}

std::pair<bool, std::string> LSMTree::getUnsafe(std::string_view key) {
  requireOpen();
  for (const MemTable* m : {&memtable_, &immutable_}) {
    if (const MemTable::Slot* s = m->find(key)) {
      if (s->deleted) return {false, {}};
      return {true, std::string(s->value)};
    }
  }
  uint64_t h1 = 0, h2 = 0;
  bool hashed = false;
  for (auto it = sstables_.rbegin(); it != sstables_.rend(); ++it) {
    const SSTable& t = *it;
    if (key < t.minKey || key > t.maxKey) continue;
    if (!hashed) {
      h1 = hash1(key);
      h2 = hash2(key);
      hashed = true;
    }
    if (!containsHashed(t.bloom, h1, h2)) continue;
    std::optional<Entry> e = readSSTableEntry(t, key);
    if (!e) continue;
    if (e->deleted) return {false, {}};
    return {true, std::move(e->value)};
  }
  return {false, {}};
}

std::vector<bool> LSMTree::containsKeys(const std::vector<std::string_view>& keys) {
  std::vector<size_t> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return KeyLess::less(keys[a], keys[b]); });
  std::vector<bool> found(keys.size(), false);
  std::lock_guard<std::mutex> guard(lock_);
  requireOpen();
  for (size_t i : order) {
    const std::string_view key = keys[i];
    const MemTable::Slot* s = memtable_.find(key);
    if (!s) s = immutable_.find(key);
    if (s) {
      found[i] = !s->deleted;
      continue;
    }
    const uint64_t h1 = hash1(key), h2 = hash2(key);
    for (auto it = sstables_.rbegin(); it != sstables_.rend(); ++it) {
      if (key < it->minKey || key > it->maxKey || !containsHashed(it->bloom, h1, h2)) continue;
      std::optional<Entry> e = readSSTableEntry(*it, key);
      if (!e) continue;
      found[i] = !e->deleted;
      break;
    }
  }
  return found;
}

std::vector<Entry> LSMTree::scanMemTable() {
  std::lock_guard<std::mutex> guard(lock_);
  requireOpen();
  std::vector<Entry> out = memtable_.entries();
  std::vector<Entry> frozen = immutable_.entries();
  out.insert(out.end(), std::make_move_iterator(frozen.begin()),
             std::make_move_iterator(frozen.end()));
  return out;
}

void LSMTree::flushUnsafe() {
  requireOpen();
  if (memtable_.empty() && immutable_.empty()) return;
  bool frozen = !immutable_.empty();
  MemTable& source = frozen ? immutable_ : memtable_;
  // Where the flushed memtable's records end in the live log.
  int64_t covered = frozen ? frozenLogEnd_ : replaying_ ? replayPos_ : wal_->logEnd();
  if (nextSstId_ == std::numeric_limits<int64_t>::max()) {
    throw IOError("No SSTable id left to write: " + joinPath(dir_, "sstables"));
  }
  int64_t id = nextSstId_++;
  std::string path = joinPath(joinPath(dir_, "sstables"), std::to_string(id) + ".sst");
  // A failed write leaves the memtable in place, still readable and still in the log.
  SSTable table = writeSSTable(source, path, 0);
  table.id = id;
  sstables_.push_back(std::move(table));
  source = frozen ? newMemTable(0) : newMemTable(memtableMaxSize_);

  ++manifestSeq_;
  bool listed = true;
  try {
    std::vector<const SSTable*> list;
    list.reserve(sstables_.size());
    for (const auto& t : sstables_) list.push_back(&t);
    writeManifest(dir_, list, manifestSeq_);
  } catch (const std::exception& e) {
    storageNote(std::string("[WARN] Failed to write MANIFEST: ") + e.what());
    listed = false;
  }
  // Until a MANIFEST lists every table and the log reached the disk, the log
  // is the only complete record of the unlisted tables: no rotation.
  rotationBlocked_ = true;
  {
    std::lock_guard<std::mutex> walGuard(walLock_);
    if (listed) {
      wal_->writeFlushMark(covered, uint64_t(monotonicNanos()));
    } else {
      wal_->writeCommit(uint64_t(monotonicNanos()));
    }
    wal_->sync();
  }
  rotationBlocked_ = !listed;
  try {
    maybeRotateUnsafe();
  } catch (const std::exception& e) {
    storageNote(std::string("[WARN] WAL rotation failed: ") + e.what());
  }
  try {
    maybeMergeUnsafe();
  } catch (const std::exception& e) {
    storageNote(std::string("[WARN] SSTable merge failed: ") + e.what());
  }
}

void LSMTree::close() {
  std::lock_guard<std::mutex> guard(lock_);
  requireOpen();
  if (!immutable_.empty()) flushUnsafe();
  flushUnsafe();
  // The flushed tables hold a held-back group write now.
  groupHeld_ = false;
  // Every record is in a listed table now: nothing is left for a replay.
  if (!rotationBlocked_ && wal_->logEnd() > kWalHeaderSize) {
    std::lock_guard<std::mutex> walGuard(walLock_);
    try {
      wal_->reset();
    } catch (const std::exception& e) {
      storageNote(std::string("[WARN] Cannot empty WAL at close: ") + e.what());
    }
  }
  for (auto& t : sstables_) velmora::close(t);
  closed_ = true;
  std::lock_guard<std::mutex> walGuard(walLock_);
  try {
    wal_->close();
  } catch (...) {
    dirLock_.release();  // the store is closed either way
    throw;
  }
  dirLock_.release();
}

bool LSMTree::isClosed() {
  std::lock_guard<std::mutex> guard(lock_);
  return closed_;
}

int64_t LSMTree::nextSstId() {
  std::lock_guard<std::mutex> guard(lock_);
  return nextSstId_;
}

int64_t LSMTree::manifestSeq() {
  std::lock_guard<std::mutex> guard(lock_);
  return manifestSeq_;
}

std::vector<int64_t> LSMTree::sstableIds() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<int64_t> ids;
  for (const auto& t : sstables_) ids.push_back(t.id);
  return ids;
}

size_t LSMTree::memtableLen() {
  std::lock_guard<std::mutex> guard(lock_);
  return memtable_.len();
}

size_t LSMTree::immutableLen() {
  std::lock_guard<std::mutex> guard(lock_);
  return immutable_.len();
}

int64_t LSMTree::walRotations() {
  std::lock_guard<std::mutex> guard(lock_);
  return walRotations_;
}

void LSMTree::setWalMaxSizeForTesting(int64_t bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  std::lock_guard<std::mutex> walGuard(walLock_);
  wal_->setMaxSize(bytes);
}

}  // namespace velmora
