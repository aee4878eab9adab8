// LSMTree: the key-value store of one database directory. Writes go to the
// write-ahead log and the active memtable; a full memtable is frozen and later
// written as an SSTable listed by the MANIFEST; reads look newest first.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmoradb/storage/dir_lock.h"
#include "velmoradb/storage/memtable.h"
#include "velmoradb/storage/sstable.h"
#include "velmoradb/storage/wal.h"

namespace velmora {

// The memtable budget used everywhere in the engine (4 MiB).
constexpr int64_t kDefaultMemtableSize = 4194304;

using KeyValue = std::pair<std::string, std::string>;

// Receives one pair of a streaming scan as views valid during the call only;
// returns false to end the scan there.
using ScanVisitor = std::function<bool(std::string_view key, std::string_view value)>;

// More SSTables than this are merged after a flush.
constexpr size_t kMaxTables = 8;

// How many of the newest tables (sizes in bytes, oldest first) a merge takes:
// 0 while there are at most maxTables, else at least 2 and enough to leave
// at most maxTables.
size_t mergeSuffixLength(const std::vector<int64_t>& sizesOldestFirst, size_t maxTables);

// Design of the store.
//
// Sources, newest first: the active memtable, at most one frozen memtable,
// then the SSTables from the highest id down. A key is decided by the newest
// source that holds it; a tombstone hides every older version.
//
// Invariants:
//  - Every write is in the live log (or, after a rotation, carried into the
//    new live file) for as long as it lives only in a memtable, except the
//    held-back last write of a group, which is logged when the group ends.
//  - Part records of a group are followed by the group's batch record; an
//    open cuts part records that no batch record follows off the log.
//  - A memtable is dropped only after its SSTable is written, forced to disk
//    and in the table list. SSTables are forced to disk before the MANIFEST
//    lists them; the live log is rotated only while every table is listed by
//    a MANIFEST that reached the disk and the last sync succeeded.
//  - A write is refused (IOError) before anything is logged when its entry can
//    never fit the memtable budget, and the memtable is frozen and flushed
//    before the record is logged, so a write that reports failure has changed
//    nothing a reopen would see.
//  - A flush whose MANIFEST reached the disk logs a flush mark: the offset up
//    to which every record of the live log is in a listed table. Opening
//    replays only the records after the furthest mark, so an open without
//    writes flushes nothing; a clean close empties the log to its header.
//  - More than kMaxTables tables are merged after a flush: the merged table
//    is written and listed by a MANIFEST on disk before its inputs are
//    removed; a tombstone is dropped when no older table can hold its key.
//  - After close every operation raises IOError.
//  - At most one open store per directory: the tree holds an exclusive lock
//    on the directory from before its first read until close or destruction.
//
// Thread safety: every public operation takes the tree lock for its whole run;
// the log lock is taken only inside it (tree lock first). Neither is
// re-entrant: getUnsafe and flushUnsafe require the tree lock held by the
// caller (treeLock()). No thread is ever started.
class LSMTree;
struct MergeCursor;
std::shared_ptr<LSMTree> newLSMTree(const std::string& dir, int64_t memtableMaxSize);

class LSMTree {
 public:
  // Construction goes through newLSMTree, the only holder of this token.
  class Private {
    Private() = default;
    friend std::shared_ptr<LSMTree> newLSMTree(const std::string& dir, int64_t memtableMaxSize);
  };
  explicit LSMTree(const Private&);
  ~LSMTree();
  LSMTree(const LSMTree&) = delete;
  LSMTree& operator=(const LSMTree&) = delete;

  // Stores value under key. IOError "LSM put failed after flush" when the
  // entry (key + value + 16 bytes) exceeds the memtable budget; log and flush
  // errors propagate.
  void put(std::string_view key, std::string_view value);
  // Deletes key (stores a tombstone). IOError "LSM delete failed after flush"
  // when key + 16 bytes exceeds the memtable budget.
  void del(std::string_view key);
  // Applies the writes in order as one unit (a value is a put, nullopt a
  // delete): one log record holds them all, so a crash keeps all or none, and
  // they land in one memtable whatever their size. Log and flush errors
  // propagate; a batch that raised has changed nothing a reopen would see.
  void writeBatch(const std::vector<std::pair<std::string, std::optional<std::string>>>& ops);
  // Groups: every write between beginGroup and the matching endGroup (puts,
  // deletes and batches alike) reaches the log so that a replay applies all
  // of them or none, whatever their number and size; groups nest, the
  // outermost one counts. The writes are in the memtable as they are made;
  // the memtable is neither frozen nor flushed, nor the log rotated, until
  // the group ends, so it may grow past its budget meanwhile. The group's
  // last write is held back and logged by endGroup as a batch record, each
  // earlier one as a part record when the next arrives: a group of one write
  // is one batch record. endGroup raises when that last record cannot be
  // logged (the writes then are not durable); the store logs it again before
  // any later write, flush or close. A store closed inside a group has
  // flushed its writes, and endGroup has nothing left to log.
  void beginGroup();
  void endGroup();
  // (found, value); (false, "") when absent or deleted.
  std::pair<bool, std::string> get(std::string_view key);
  std::pair<bool, std::string> getUnsafe(std::string_view key);
  // Per key, whether get would find it, asked in one call: the keys are
  // looked up in ascending order under one lock, each table's key range and
  // filter asked before its records, and no value is copied.
  std::vector<bool> containsKeys(const std::vector<std::string_view>& keys);
  // Every live key once with its newest value: the active memtable's pairs in
  // key order, then the frozen memtable's, then each SSTable's (newest first)
  // in key order.
  std::vector<KeyValue> scanAll();
  // Exactly the pairs of scanAll whose key starts with prefix, in the same
  // order, without visiting other keys' records.
  std::vector<KeyValue> scanPrefix(std::string_view prefix);
  // Streaming scan: calls visit(key, value) for exactly the pairs of
  // scanPrefix(prefix), in the same order, while it walks the sources in
  // place. Nothing is gathered or copied first: the views are valid only
  // during the call, the walk never reads past the prefix's last key, and it
  // stops as soon as visit returns false. Returns false when visit stopped
  // it, true when every pair was visited. The tree lock is held throughout:
  // visit must not call this store (it would wait for itself forever);
  // an exception from visit ends the scan and propagates. visitPrefixUnsafe
  // is the same for a caller that holds treeLock().
  bool visitPrefix(std::string_view prefix, const ScanVisitor& visit);
  bool visitPrefixUnsafe(std::string_view prefix, const ScanVisitor& visit);
  // The pairs of visitPrefix(prefix) in ascending key order, under the same
  // rules (views valid during the call, stops when visit returns false, the
  // tree lock held throughout). One merge over all sources: every key costs
  // about one comparison while one source holds a run of the smallest keys,
  // older versions are passed over unread, and sources whose key range
  // misses the prefix are not walked at all.
  bool visitPrefixInOrder(std::string_view prefix, const ScanVisitor& visit);
  // Number of pairs scanPrefix(prefix) returns. Counts keys without reading
  // values: a run of keys that one table alone holds is counted from its
  // index and its tombstone map at once, so a table no other source overlaps
  // costs no walk at all.
  size_t countPrefix(std::string_view prefix);
  // Raw entries (tombstones included) of the active memtable in key order,
  // then of the frozen one; SSTables are not read.
  std::vector<Entry> scanMemTable();
  // Writes the frozen memtable (or else the active one) as the next SSTable.
  void flushUnsafe();
  // Flushes both memtables, closes every SSTable and the log, then gives up
  // the directory lock. When a flush fails the store stays open (and keeps
  // the lock) and the error propagates.
  void close();

  // The number of writes (put, del, writeBatch) this store has taken since it
  // was opened. Something derived from the stored data stays valid while the
  // count stays the same; read without the tree lock.
  uint64_t writeCount() const { return writeCount_.load(std::memory_order_acquire); }

  std::mutex& treeLock() { return lock_; }
  const std::string& dir() const { return dir_; }
  int64_t memtableMaxSize() const { return memtableMaxSize_; }
  bool isClosed();
  int64_t nextSstId();
  int64_t manifestSeq();
  std::vector<int64_t> sstableIds();
  size_t memtableLen();
  size_t immutableLen();
  // Rotations of the live log since this store was opened.
  int64_t walRotations();
  // Test hook: the live log's rotation threshold.
  void setWalMaxSizeForTesting(int64_t bytes);

 private:
  friend std::shared_ptr<LSMTree> newLSMTree(const std::string& dir, int64_t memtableMaxSize);
  void requireOpen() const;
  void write(std::string_view key, std::string_view value, bool deleted);
  // Freezes the active memtable (flushing a frozen one first).
  void freezeUnsafe();
  // After a logged write: the rotation test the log asked for, if any.
  void afterLoggedUnsafe();
  void maybeRotateUnsafe();
  // Merges the newest tables when there are more than kMaxTables.
  void maybeMergeUnsafe();
  void recoverUnsafe();
  // One cursor per source holding keys that start with prefix, newest first.
  std::vector<MergeCursor> prefixCursorsUnsafe(std::string_view prefix) const;
  // A write inside a group: logs the write held back before it as a part
  // record, holds this one back and applies it to the memtable.
  void groupWriteUnsafe(const WriteBatch& ops, int64_t t);
  // Logs the held-back last write of an ended group as its batch record.
  void settleGroupUnsafe();

  // Declared first so it is given up last, after every file is closed.
  DirLock dirLock_;
  std::string dir_;
  MemTable memtable_;
  MemTable immutable_;
  std::vector<SSTable> sstables_;
  std::unique_ptr<WriteAheadLog> wal_;
  int64_t memtableMaxSize_ = kDefaultMemtableSize;
  int64_t nextSstId_ = 1;
  int64_t manifestSeq_ = 0;
  // Offset in the live log where the frozen memtable's records end.
  int64_t frozenLogEnd_ = kWalHeaderSize;
  // During replay: offset of the record being applied.
  int64_t replayPos_ = kWalHeaderSize;
  std::mutex lock_;
  std::mutex walLock_;
  bool closed_ = false;
  bool replaying_ = false;
  bool rotationBlocked_ = false;
  int64_t walRotations_ = 0;
  int groupDepth_ = 0;
  // The encoded writes of the group's latest write, in the memtable but not
  // yet in the log, and its record id.
  bool groupHeld_ = false;
  std::string groupHeldOps_;
  uint64_t groupHeldId_ = 0;
  std::atomic<uint64_t> writeCount_{0};
};

using LSMTreePtr = std::shared_ptr<LSMTree>;

// Opens (creating when needed) the store of dir with the given memtable budget
// in bytes: loads the SSTables from the MANIFEST (or by scanning "sstables"),
// opens the log in "wal" and replays it. Prints "[INFO] " / "[WARN] " lines.
// IOError "Database directory is in use by another store: <dir>" while
// another open store (in this or another process) holds dir.
LSMTreePtr newLSMTree(const std::string& dir, int64_t memtableMaxSize);
inline LSMTreePtr newLSMTree(const std::string& dir) { return newLSMTree(dir, kDefaultMemtableSize); }

}  // namespace velmora
