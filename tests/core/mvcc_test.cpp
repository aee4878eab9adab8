// Transaction manager: ids and snapshots, wait-for cycles and their victims,
// first committer wins, the age purge on an injected clock, compaction, and
// two threads on one manager.
#include "velmoradb/core/mvcc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <limits>
#include <thread>

#include "velmoradb/core/errors.h"

namespace velmora {
namespace {

constexpr int64_t kLimitMs = 30000;
constexpr int64_t kLimitNs = kLimitMs * 1000000;

class TxnManagerTest : public ::testing::Test {
 protected:
  int64_t now = 1000;
  std::shared_ptr<TxnManager> tm = newTxnManager(kLimitMs, [this] { return now; });
};

TEST_F(TxnManagerTest, FirstTransactionAndVersion) {
  auto t1 = tm->beginTxn(0);
  EXPECT_EQ(t1->id, 1u);
  EXPECT_TRUE(t1->snapshot.active.empty());
  EXPECT_EQ(t1->snapshot.maxTxnId, 1u);
  EXPECT_EQ(t1->startTime, 1000);
  EXPECT_TRUE(tm->write(t1, "k", "v"));
  EXPECT_EQ(t1->writeSet.at("k")->lsn, 1u);
  EXPECT_EQ(t1->writeSet.at("k")->creator, 1u);

  auto t2 = tm->beginTxn(3);
  EXPECT_EQ(t2->snapshot.active, (std::set<TxnId>{1}));
  EXPECT_EQ(t2->snapshot.maxTxnId, 2u);
  EXPECT_EQ(t2->isolation, 3);
}

TEST_F(TxnManagerTest, CycleAbortsTheOtherTransactionWhenItIsTheLarger) {
  auto t1 = tm->beginTxn(0);
  auto t2 = tm->beginTxn(0);
  ASSERT_TRUE(tm->write(t2, "k2", "a"));
  ASSERT_TRUE(tm->write(t1, "k", "b"));
  EXPECT_TRUE(tm->write(t2, "k", "c"));  // t2 waits for t1: no cycle yet
  EXPECT_EQ(tm->deadlock->edges, (std::vector<std::pair<TxnId, TxnId>>{{2, 1}}));

  EXPECT_FALSE(tm->write(t1, "k2", "d"));  // closes the cycle: t2 is the victim
  EXPECT_EQ(t2->state, TxnState::tsAborted);
  EXPECT_EQ(tm->txns.count(2), 0u);
  EXPECT_TRUE(t1->isActive());
  EXPECT_EQ(t1->writeSet.count("k2"), 0u);  // the refused write is not recorded
  EXPECT_FALSE(tm->commit(t2));
  EXPECT_TRUE(tm->write(t1, "k2", "d"));  // the victim is gone, so is the cycle
}

TEST_F(TxnManagerTest, CycleAbortsTheWriterWhenItIsTheLarger) {
  auto t1 = tm->beginTxn(0);
  auto t2 = tm->beginTxn(0);
  ASSERT_TRUE(tm->write(t2, "k2", "a"));
  ASSERT_TRUE(tm->write(t1, "k", "b"));
  EXPECT_TRUE(tm->write(t1, "k2", "x"));  // t1 waits for t2
  EXPECT_FALSE(tm->write(t2, "k", "c"));  // t2 closes the cycle and is its own victim
  EXPECT_EQ(t2->state, TxnState::tsAborted);
  EXPECT_TRUE(t1->isActive());
  EXPECT_TRUE(tm->deadlock->txns.count(1));
  EXPECT_FALSE(tm->deadlock->txns.count(2));
}

TEST_F(TxnManagerTest, FirstCommitterWins) {
  auto t1 = tm->beginTxn(0);
  auto t2 = tm->beginTxn(0);
  ASSERT_TRUE(tm->write(t1, "k", "1"));
  ASSERT_TRUE(tm->commit(t1));
  EXPECT_FALSE(tm->write(t2, "k", "2"));  // t1 committed after t2 began
  EXPECT_FALSE(tm->remove(t2, "k"));      // a deletion is a write like any other
  EXPECT_TRUE(t2->isActive());
  EXPECT_TRUE(tm->write(t2, "other", "2"));

  auto t3 = tm->beginTxn(0);
  EXPECT_TRUE(tm->write(t3, "k", "3"));  // begun after the commit: sees it
  ASSERT_TRUE(tm->commit(t3));
  EXPECT_EQ(tm->versions.at("k")[0]->supersededBy, 3u);
  EXPECT_EQ(tm->versions.at("k")[1]->supersededBy, 0u);
}

TEST_F(TxnManagerTest, RewritingAKeySkipsTheConflictTestAndTakesANewLsn) {
  auto t2 = tm->beginTxn(0);
  auto t1 = tm->beginTxn(0);
  ASSERT_TRUE(tm->write(t2, "k", "a"));
  auto t3 = tm->beginTxn(0);
  ASSERT_TRUE(tm->write(t3, "k", "x"));  // t3 waits for t2
  ASSERT_TRUE(tm->commit(t3));           // publishes a version t2 cannot see
  EXPECT_TRUE(tm->write(t2, "k", "b"));  // already in t2's write set: no test
  EXPECT_EQ(t2->writeSet.at("k")->value, "b");
  EXPECT_EQ(t2->writeSet.at("k")->lsn, 3u);
  EXPECT_EQ(t2->writeSet.size(), 1u);
  (void)t1;
}

TEST_F(TxnManagerTest, BothWritersBeforeEitherCommitsBothCommit) {
  auto t1 = tm->beginTxn(0);
  auto t2 = tm->beginTxn(0);
  ASSERT_TRUE(tm->write(t1, "k", "1"));
  EXPECT_TRUE(tm->write(t2, "k", "2"));
  EXPECT_TRUE(tm->commit(t1));
  EXPECT_TRUE(tm->commit(t2));
  const auto& list = tm->versions.at("k");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->supersededBy, 0u);  // t2 could not see t1: both stay live
  EXPECT_EQ(list[1]->supersededBy, 0u);
  EXPECT_EQ(tm->committedOrder, (std::vector<TxnId>{1, 2}));
}

TEST_F(TxnManagerTest, AgePurgeOnTheInjectedClock) {
  auto old1 = tm->beginTxn(0);
  auto old2 = tm->beginTxn(0);
  now += 10;
  auto young = tm->beginTxn(0);
  auto writer = tm->beginTxn(0);

  now = 1000 + kLimitNs;  // exactly at the limit: not yet
  EXPECT_TRUE(tm->write(writer, "a", "1"));
  EXPECT_TRUE(old1->isActive());

  now += 1;  // both old ones expire in one step; the writer itself never does
  EXPECT_TRUE(tm->remove(writer, "b"));
  EXPECT_EQ(old1->state, TxnState::tsAborted);
  EXPECT_EQ(old2->state, TxnState::tsAborted);
  EXPECT_TRUE(young->isActive());
  EXPECT_EQ(tm->txns.size(), 2u);
  EXPECT_TRUE(tm->aborted.empty());

  EXPECT_FALSE(tm->write(old1, "c", "1"));
  EXPECT_FALSE(tm->remove(old1, "c"));
  EXPECT_FALSE(tm->commit(old1));
  EXPECT_FALSE(tm->abortTxn(old1));

  // The writer is far older than the limit too, but only others purge it.
  now += 10 * kLimitNs;
  EXPECT_TRUE(tm->write(writer, "d", "1"));
  EXPECT_EQ(young->state, TxnState::tsAborted);
  EXPECT_TRUE(tm->commit(writer));
}

TEST_F(TxnManagerTest, PurgedTransactionLeavesTheWaitForGraph) {
  auto t1 = tm->beginTxn(0);
  now += kLimitNs / 2;
  auto t2 = tm->beginTxn(0);
  auto t3 = tm->beginTxn(0);
  ASSERT_TRUE(tm->write(t2, "x", "2"));
  ASSERT_TRUE(tm->write(t1, "x", "1"));  // t1 waits for t2
  ASSERT_TRUE(tm->write(t1, "y", "1"));
  ASSERT_TRUE(tm->write(t3, "y", "3"));  // t3 waits for t1
  ASSERT_TRUE(tm->write(t3, "z", "3"));
  now += kLimitNs / 2 + 1;  // t1 expires, t2 and t3 do not
  // t2 waits for t3: only a cycle through the expired t1, which holds nothing.
  EXPECT_TRUE(tm->write(t2, "z", "2"));
  EXPECT_EQ(t1->state, TxnState::tsAborted);
  EXPECT_TRUE(t3->isActive());
  EXPECT_FALSE(tm->deadlock->txns.count(1));
}

TEST_F(TxnManagerTest, DeleteRecordsATombstoneThatALaterWriteReplaces) {
  auto t = tm->beginTxn(0);
  ASSERT_TRUE(tm->write(t, "k", "old"));
  ASSERT_TRUE(tm->remove(t, "k"));
  EXPECT_TRUE(t->writeSet.at("k")->deleted);
  EXPECT_EQ(t->writeSet.at("k")->value, "");
  ASSERT_TRUE(tm->write(t, "k", "new"));
  EXPECT_FALSE(t->writeSet.at("k")->deleted);
  EXPECT_EQ(t->writeSet.at("k")->value, "new");
  EXPECT_EQ(t->writeSet.at("k")->lsn, 3u);
}

TEST_F(TxnManagerTest, AbortTwice) {
  auto t = tm->beginTxn(0);
  ASSERT_TRUE(tm->write(t, "k", "v"));
  EXPECT_TRUE(tm->abortTxn(t));
  EXPECT_FALSE(tm->abortTxn(t));
  EXPECT_EQ(tm->aborted, (std::set<TxnId>{1}));
  EXPECT_TRUE(tm->txns.empty());
  EXPECT_EQ(tm->versions.count("k"), 0u);  // the write set is never published
  EXPECT_EQ(t->writeSet.size(), 1u);
}

// Commits `n` transactions in a row, each writing `key` when non-empty.
void commitMany(TxnManager& tm, int n, const std::string& key) {
  for (int i = 0; i < n; ++i) {
    auto t = tm.beginTxn(0);
    if (!key.empty()) {
      ASSERT_TRUE(tm.write(t, key, std::to_string(i)));
    }
    ASSERT_TRUE(tm.commit(t));
  }
}

TEST_F(TxnManagerTest, EveryHundredthCommitCompactsLongVersionLists) {
  commitMany(*tm, 5, "long");   // 5 versions, 4 superseded
  commitMany(*tm, 3, "short");  // 3 versions: never pruned
  EXPECT_EQ(tm->versions.at("long").size(), 5u);
  commitMany(*tm, 91, "");  // empty commits count too: 99 so far
  EXPECT_EQ(tm->versions.at("long").size(), 5u);
  commitMany(*tm, 1, "");  // the 100th, with no active transaction
  ASSERT_EQ(tm->versions.at("long").size(), 1u);
  EXPECT_EQ(tm->versions.at("long")[0]->supersededBy, 0u);
  EXPECT_EQ(tm->versions.at("short").size(), 3u);
}

TEST_F(TxnManagerTest, CompactionKeepsVersionsAnActiveSnapshotCanSee) {
  commitMany(*tm, 4, "k");   // ids 1..4; versions of 1..3 superseded
  auto reader = tm->beginTxn(0);  // id 5: sees all of them
  auto aborter = tm->beginTxn(0);
  ASSERT_TRUE(tm->abortTxn(aborter));
  commitMany(*tm, 95, "");  // ids 7..101: the 99th commit
  commitMany(*tm, 1, "k");  // 100th commit supersedes version 4
  EXPECT_EQ(tm->versions.at("k").size(), 5u);  // all visible to the reader
  ASSERT_TRUE(tm->commit(reader));
  commitMany(*tm, 99, "");  // the 200th commit: nobody sees the old ones now
  EXPECT_EQ(tm->versions.at("k").size(), 1u);
}

TEST(TxnManagerLimits, TimeLimitMustFitInNanoseconds) {
  EXPECT_THROW(newTxnManager(std::numeric_limits<int64_t>::max() / 1000), ValueError);
  EXPECT_THROW(newTxnManager(std::numeric_limits<int64_t>::min() / 1000), ValueError);
  EXPECT_NO_THROW(newTxnManager(std::numeric_limits<int64_t>::max() / 1000000));
}

TEST(TxnManagerThreads, DeadlockAcrossTwoThreads) {
  auto tm = newTxnManager(kLimitMs);
  std::barrier sync(2);
  std::shared_ptr<Transaction> t1, t2;
  bool t1Late = true, t2Late = true;
  std::thread a([&] {
    t1 = tm->beginTxn(0);
    sync.arrive_and_wait();  // both begun
    sync.arrive_and_wait();  // t2 wrote k2
    EXPECT_TRUE(tm->write(t1, "k", "a"));
    sync.arrive_and_wait();
    sync.arrive_and_wait();  // t2 wrote k
    t1Late = tm->write(t1, "k2", "a");
  });
  std::thread b([&] {
    sync.arrive_and_wait();
    t2 = tm->beginTxn(0);
    EXPECT_TRUE(tm->write(t2, "k2", "b"));
    sync.arrive_and_wait();
    sync.arrive_and_wait();  // t1 wrote k
    t2Late = tm->write(t2, "k", "b");
    sync.arrive_and_wait();
  });
  a.join();
  b.join();
  EXPECT_TRUE(t2Late);
  EXPECT_FALSE(t1Late);
  EXPECT_EQ(t2->state.load(), TxnState::tsAborted);
  EXPECT_TRUE(tm->commit(t1));
}

TEST(TxnManagerThreads, ConcurrentWritersKeepTheBooksStraight) {
  auto tm = newTxnManager(kLimitMs);
  constexpr int kRounds = 2000;
  std::atomic<int> commits{0};
  auto worker = [&](const std::string& own) {
    for (int i = 0; i < kRounds; ++i) {
      auto t = tm->beginTxn(0);
      EXPECT_TRUE(tm->write(t, own, "v") || !t->isActive());
      tm->write(t, "shared", own);
      if (t->isActive() && tm->commit(t)) {
        ++commits;
      } else {
        tm->abortTxn(t);
      }
    }
  };
  std::thread a(worker, "a"), b(worker, "b");
  a.join();
  b.join();
  std::lock_guard<std::mutex> guard(tm->lock);
  EXPECT_TRUE(tm->txns.empty());
  EXPECT_EQ(tm->committedOrder.size(), static_cast<size_t>(commits.load()));
  EXPECT_EQ(tm->nextTxnId, 2u * kRounds + 1);
  EXPECT_GE(commits.load(), kRounds);  // a's private key never conflicts
  // Every version left after compaction belongs to a commit and carries its own lsn.
  std::set<uint64_t> lsns;
  size_t published = 0;
  for (const auto& [key, list] : tm->versions) {
    for (const auto& v : list) {
      EXPECT_EQ(v->key, key);
      EXPECT_TRUE(tm->committed.count(v->creator));
      lsns.insert(v->lsn);
      ++published;
    }
  }
  EXPECT_EQ(lsns.size(), published);
}

}  // namespace
}  // namespace velmora
