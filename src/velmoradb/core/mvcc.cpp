// Transaction manager operations; see the design block in mvcc.h.
#include "velmoradb/core/mvcc.h"

#include <chrono>

#include "velmoradb/core/errors.h"

namespace velmora {

namespace {

int64_t timeoutToNs(int64_t ms) {
  int64_t ns = 0;
  if (__builtin_mul_overflow(ms, int64_t{1000000}, &ns))
    throw ValueError("Transaction time limit out of range: " + std::to_string(ms) + " ms");
  return ns;
}

}  // namespace

std::string toString(TxnState s) {
  switch (s) {
    case TxnState::tsActive: return "tsActive";
    case TxnState::tsCommitted: return "tsCommitted";
    case TxnState::tsAborted: return "tsAborted";
  }
  return "";
}

std::ostream& operator<<(std::ostream& os, TxnState s) { return os << toString(s); }

int64_t monoNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TxnManager::TxnManager(int64_t txnTimeoutMs, MonoClock clock)
    : txnTimeoutMs(txnTimeoutMs),
      deadlock(newDeadlockDetector()),
      timeoutNs_(timeoutToNs(txnTimeoutMs)),
      clock_(clock ? std::move(clock) : MonoClock(monoNowNs)) {}

std::shared_ptr<TxnManager> newTxnManager(int64_t txnTimeoutMs, MonoClock clock) {
  return std::make_shared<TxnManager>(txnTimeoutMs, std::move(clock));
}

Snapshot TxnManager::getSnapshot(TxnId id) const {
  Snapshot s;
  for (const auto& [other, t] : txns)
    if (other != id && t->state.load() == TxnState::tsActive) s.active.insert(other);
  s.maxTxnId = nextTxnId - 1;
  return s;
}

std::shared_ptr<Transaction> TxnManager::beginTxn(uint8_t isolation) {
  std::lock_guard<std::mutex> guard(lock);
  auto txn = std::make_shared<Transaction>();
  txn->id = allocTxnId();
  txn->isolation = isolation;
  txn->snapshot = getSnapshot(txn->id);
  txn->startTime = clock_();
  txns[txn->id] = txn;
  return txn;
}

bool TxnManager::write(const std::shared_ptr<Transaction>& txn, std::string_view key,
                       std::string_view value) {
  std::lock_guard<std::mutex> guard(lock);
  return recordWrite(txn, key, value, false);
}

bool TxnManager::remove(const std::shared_ptr<Transaction>& txn, std::string_view key) {
  std::lock_guard<std::mutex> guard(lock);
  return recordWrite(txn, key, {}, true);
}

// Ends every other active transaction older than the limit. A purged
// transaction also leaves the wait-for graph: it holds nothing any more, and
// edges through it would otherwise report cycles that no live transaction is
// part of and abort a live victim for them.
void TxnManager::purgeExpired(TxnId writer, int64_t now) {
  std::vector<std::shared_ptr<Transaction>> expired;
  for (const auto& [id, t] : txns) {
    if (id == writer || t->state.load() != TxnState::tsActive) continue;
    // 128-bit arithmetic: any two clock readings have a representable age.
    const __int128 age = static_cast<__int128>(now) - t->startTime;
    if (age > timeoutNs_) expired.push_back(t);
  }
  for (const auto& t : expired) {
    t->state.store(TxnState::tsAborted);
    txns.erase(t->id);
    deadlock->removeTxn(t->id);
  }
}

bool TxnManager::recordWrite(const std::shared_ptr<Transaction>& txn, std::string_view key,
                             std::string_view value, bool deleted) {
  if (txn->state.load() != TxnState::tsActive) return false;
  purgeExpired(txn->id, clock_());

  // Wait-for edges: the writer waits for every other active writer of the key.
  for (const auto& [id, t] : txns) {
    if (id == txn->id || t->state.load() != TxnState::tsActive) continue;
    if (t->writeSet.find(key) == t->writeSet.end()) continue;
    deadlock->addWait(txn->id, id);
    if (deadlock->hasDeadlock()) {
      const TxnId victim = deadlock->findDeadlockVictim();
      deadlock->removeTxn(victim);
      auto it = txns.find(victim);
      if (it != txns.end()) {
        it->second->state.store(TxnState::tsAborted);
        txns.erase(it);
      }
      return false;
    }
  }

  // First committer wins: a live version of the key published by a
  // transaction this snapshot cannot see refuses the write.
  if (txn->writeSet.find(key) == txn->writeSet.end()) {
    auto vit = versions.find(std::string(key));
    if (vit != versions.end()) {
      for (const auto& v : vit->second) {
        if (v->supersededBy != 0 || v->creator == txn->id || txn->snapshot.sees(v->creator)) continue;
        auto creator = txns.find(v->creator);
        if (creator == txns.end()) return false;
        if (creator->second->state.load() == TxnState::tsCommitted) return false;
      }
    }
  }

  auto version = std::make_shared<Version>();
  version->key = std::string(key);
  version->value = deleted ? std::string() : std::string(value);
  version->creator = txn->id;
  version->lsn = allocLsn();
  version->deleted = deleted;
  txn->writeSet.insert_or_assign(version->key, std::move(version));
  return true;
}

bool TxnManager::commit(const std::shared_ptr<Transaction>& txn) {
  std::lock_guard<std::mutex> guard(lock);
  if (txn->state.load() != TxnState::tsActive) return false;
  for (const auto& [key, version] : txn->writeSet) {
    auto& list = versions[key];
    for (const auto& v : list)
      if (v->supersededBy == 0 && v->creator != txn->id && txn->snapshot.sees(v->creator))
        v->supersededBy = txn->id;
    list.push_back(version);
  }
  txn->state.store(TxnState::tsCommitted);
  committedOrder.push_back(txn->id);
  committed.insert(txn->id);
  txns.erase(txn->id);
  deadlock->removeTxn(txn->id);
  if (committedOrder.size() % 100 == 0) compactVersions();
  return true;
}

bool TxnManager::abortTxn(const std::shared_ptr<Transaction>& txn) {
  std::lock_guard<std::mutex> guard(lock);
  if (txn->state.load() != TxnState::tsActive) return false;
  txn->state.store(TxnState::tsAborted);
  txns.erase(txn->id);
  aborted.insert(txn->id);
  deadlock->removeTxn(txn->id);
  return true;
}

// Keeps live versions, and superseded ones that an active snapshot may still
// see; lists of up to 3 versions are left alone.
void TxnManager::compactVersions() {
  for (auto& [key, list] : versions) {
    if (list.size() <= 3) continue;
    std::vector<std::shared_ptr<Version>> kept;
    for (const auto& v : list) {
      bool keep = v->supersededBy == 0;
      if (!keep && aborted.count(v->creator) == 0) {
        for (const auto& [id, t] : txns) {
          if (t->state.load() == TxnState::tsActive && t->snapshot.sees(v->creator)) {
            keep = true;
            break;
          }
        }
      }
      if (keep) kept.push_back(v);
    }
    list = std::move(kept);
  }
}

}  // namespace velmora
