// Multi-version transaction manager: private write sets, wait-for edges with
// deadlock victims, first-committer-wins against published versions, an age
// limit, and pruning of superseded versions. It never touches the store.
#pragma once

// Design
// - A transaction is born tsActive in beginTxn and leaves that state exactly
//   once: tsCommitted by commit; tsAborted by abortTxn, by the age purge that
//   another transaction's write runs, or as a deadlock victim. It is in `txns`
//   exactly while it is tsActive.
// - Writes never wait. Each write first purges other transactions older than
//   the limit, then adds an edge "writer waits for t" for every other active t
//   that already wrote the key; a cycle aborts its largest id and refuses the
//   write. Then a live version of the key published by a transaction that the
//   writer's snapshot cannot see refuses the write (first committer wins).
// - commit publishes the write set as versions (no conflict test of its own)
//   and marks older versions that the committer could see as superseded by it.
//   Every 100th commit prunes version lists longer than 3.
// - Ids and lsns only grow; an lsn is taken only by a recorded write.
// Thread safety: one mutex serialises beginTxn, write, remove, commit and
// abortTxn; the deadlock detector's lock is taken inside it. Transaction
// objects are shared with callers, which may read `state` (atomic) without
// the lock; everything else of a transaction changes only under the lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmoradb/core/deadlock.h"

namespace velmora {

// 0 never names a transaction; its text form is the decimal number (std::to_string).
using TxnId = uint64_t;

enum class TxnState : uint8_t { tsActive, tsCommitted, tsAborted };

std::string toString(TxnState s);
std::ostream& operator<<(std::ostream& os, TxnState s);

// The transactions active when the owner began (the owner excluded) and the
// highest id handed out then, the owner's own.
struct Snapshot {
  std::set<TxnId> active;
  TxnId maxTxnId = 0;

  // Whether the work of transaction `c` is visible to this snapshot.
  bool sees(TxnId c) const { return c <= maxTxnId && active.count(c) == 0; }
};

// One written value of a key. The same object sits in a write set and, after
// commit, in the version list of its key.
struct Version {
  std::string key;
  std::string value;  // empty for a deletion
  TxnId creator = 0;
  TxnId supersededBy = 0;  // 0 while live
  uint64_t lsn = 0;
  bool deleted = false;
};

using WriteSet = std::map<std::string, std::shared_ptr<Version>, std::less<>>;

struct Transaction {
  TxnId id = 0;
  // Read without the manager's lock by the statement executor and the row
  // writers before they route a write.
  std::atomic<TxnState> state{TxnState::tsActive};
  uint8_t isolation = 0;  // stored, never read
  Snapshot snapshot;
  WriteSet writeSet;  // at most one version per key, in key order
  std::set<std::string> readSet;  // nothing fills it
  int64_t startTime = 0;  // monotonic nanoseconds at begin
  std::vector<WriteSet> savepoints;  // nothing fills it

  bool isActive() const { return state.load() == TxnState::tsActive; }
};

// Monotonic clock in nanoseconds; injectable so tests need not sleep.
using MonoClock = std::function<int64_t()>;

// The steady clock's nanosecond count.
int64_t monoNowNs();

class TxnManager {
 public:
  // Raises ValueError when `txnTimeoutMs` in nanoseconds does not fit 64 bits.
  explicit TxnManager(int64_t txnTimeoutMs, MonoClock clock = monoNowNs);

  std::shared_ptr<Transaction> beginTxn(uint8_t isolation);
  // Records `value` for `key`; false when the transaction is not active, when
  // the write closes a wait-for cycle (the victim is aborted first) or when a
  // later committer already published the key.
  bool write(const std::shared_ptr<Transaction>& txn, std::string_view key, std::string_view value);
  // As write, recording a deletion (empty value, `deleted` true).
  bool remove(const std::shared_ptr<Transaction>& txn, std::string_view key);
  // Publishes the write set; false only when the transaction is not active.
  bool commit(const std::shared_ptr<Transaction>& txn);
  // Ends an active transaction without publishing; false when not active.
  bool abortTxn(const std::shared_ptr<Transaction>& txn);

  // The state below is public for inspection (tests, diagnostics); read it
  // only while holding `lock`.
  std::mutex lock;
  TxnId nextTxnId = 1;
  uint64_t nextLsn = 1;
  std::map<TxnId, std::shared_ptr<Transaction>> txns;  // the active ones
  std::vector<TxnId> committedOrder;
  std::set<TxnId> committed;
  std::set<TxnId> aborted;  // ended by abortTxn
  std::unordered_map<std::string, std::vector<std::shared_ptr<Version>>> versions;
  const int64_t txnTimeoutMs;
  const std::shared_ptr<DeadlockDetector> deadlock;

 private:
  TxnId allocTxnId() { return nextTxnId++; }
  uint64_t allocLsn() { return nextLsn++; }
  Snapshot getSnapshot(TxnId id) const;
  bool recordWrite(const std::shared_ptr<Transaction>& txn, std::string_view key, std::string_view value,
                   bool deleted);
  void purgeExpired(TxnId writer, int64_t now);
  void compactVersions();

  const int64_t timeoutNs_;
  const MonoClock clock_;
};

std::shared_ptr<TxnManager> newTxnManager(int64_t txnTimeoutMs, MonoClock clock = monoNowNs);

}  // namespace velmora
