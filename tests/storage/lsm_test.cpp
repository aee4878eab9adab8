/*
 * Exercises a running tree: which source answers a read, when a memtable freezes, what flush and
 * close write, and how scans, visits and threads behave. Writes enter the active memtable; one
 * that no longer fits freezes it and starts a fresh one, and flushes turn memtables into numbered
 * tables. Reads go from the newest source to the oldest, and the first entry found for a key
 * decides, a tombstone included. Several tests use a budget of 40 bytes, where an entry counts 16
 * bytes plus its key and value, so that a freeze falls on an exact write.
 */
#include "velmoradb/storage/lsm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <filesystem>
#include <map>
#include <random>

#include "test_util.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/storage/wal.h"

namespace velmora {
namespace {

using namespace testing_util;
namespace fs = std::filesystem;

// Turns a thrown VelmoraError into its message so that a test can compare text. A call that throws
// nothing yields a marker that matches no expected message, and exceptions of other types pass
// through and fail the test.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const VelmoraError& e) {
    return e.what();
  }
  return "(no error)";
}

// The caller of flushUnsafe has to hold the tree lock. The guard frees it on an exception too,
// which the closed-tree test needs before its next call.
void flush(LSMTree& t) {
  std::lock_guard<std::mutex> g(t.treeLock());
  t.flushUnsafe();
}

// Drops the order and would hide a key returned twice, so callers compare the number of pairs as
// well.
std::map<std::string, std::string> asMap(const std::vector<KeyValue>& pairs) {
  return {pairs.begin(), pairs.end()};
}

TEST(LSMTree, NewestSourceDecidesAndTombstonesHide) {
  TempDir dir;
  auto t = newLSMTree(dir.path(), 1 << 20);
  t->put("a", "old");
  t->put("b", "first");
  t->put("c", "gone");
  flush(*t);
  t->put("a", "new");
  // The tombstone lands in table 2 and has to hide the value of c in table 1.
  t->del("c");
  flush(*t);
  t->put("b", "latest");
  EXPECT_EQ(t->get("a"), std::make_pair(true, std::string("new")));
  EXPECT_EQ(t->get("b"), std::make_pair(true, std::string("latest")));
  EXPECT_EQ(t->get("c"), std::make_pair(false, std::string()));
  EXPECT_EQ(t->get("zz"), std::make_pair(false, std::string()));
  // The empty key is an ordinary key that was never written here, so the read reports it as absent
  // instead of raising.
  EXPECT_EQ(t->get(""), std::make_pair(false, std::string()));
  std::vector<KeyValue> all = t->scanAll();
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(asMap(all), (std::map<std::string, std::string>{{"a", "new"}, {"b", "latest"}}));
  EXPECT_EQ(all[0], KeyValue("b", "latest"));  // the active memtable comes first
}

TEST(LSMTree, ScanMemTableShowsRawEntriesOfBothMemtables) {
  TempDir dir;
  auto t = newLSMTree(dir.path(), 40);
  t->put("k", "1");  // 18 bytes
  t->del("z");       // 17 bytes
  // 18 + 17 = 35 bytes are in use and this entry needs 17 more, which makes 52 and exceeds 40.
  t->put("m", "");   // does not fit: freezes the two entries above
  t->put("k", "2");
  EXPECT_EQ(t->immutableLen(), 2u);
  auto raw = t->scanMemTable();
  // Nothing is merged or hidden: the active memtable comes first and the frozen one second, each
  // sorted by key, so k appears twice with its newer value in front.
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_EQ(raw[0].key, "k");
  EXPECT_EQ(raw[0].value, "2");
  EXPECT_EQ(raw[1].key, "m");
  EXPECT_EQ(raw[2].key, "k");
  EXPECT_EQ(raw[2].value, "1");
  EXPECT_EQ(raw[3].key, "z");
  EXPECT_TRUE(raw[3].deleted);
  // Freezing alone writes no table; the frozen entries stay in memory.
  EXPECT_TRUE(t->sstableIds().empty());
}

TEST(LSMTree, EntryOfExactlyTheBudgetLandsAloneInAFreshMemtable) {
  TempDir dir;
  auto t = newLSMTree(dir.path(), 40);
  t->put("a", "b");
  // 16 + 1 + 23 = 40 is still allowed, since only more than the budget is refused. Next to the 18
  // bytes of a it does not fit, so a is frozen first.
  t->put("k", std::string(23, 'v'));  // accounts exactly 40
  EXPECT_EQ(t->immutableLen(), 1u);
  EXPECT_EQ(t->memtableLen(), 1u);
  EXPECT_EQ(t->get("k").second, std::string(23, 'v'));
  EXPECT_EQ(t->get("a").second, "b");
}

TEST(LSMTree, OversizedWritesAreRefusedBeforeAnythingIsLogged) {
  TempDir dir;
  {
    auto t = newLSMTree(dir.path(), 40);
    t->put("a", "b");
    // Both calls are one byte over: 16 + 1 + 24 = 41 for the put and 16 + 25 = 41 for the delete.
    EXPECT_EQ(errorOf([&] { t->put("k", std::string(24, 'v')); }), "LSM put failed after flush");
    EXPECT_EQ(errorOf([&] { t->del(std::string(25, 'k')); }), "LSM delete failed after flush");
    EXPECT_FALSE(t->get("k").first);
    // The size check comes before the freeze as well, so a refused write leaves the active
    // memtable where it was.
    EXPECT_EQ(t->immutableLen(), 0u);
    EXPECT_EQ(readEntries(dir / "wal/wal.log").size(), 1u);
    t->close();
  }
  // A refused write that had reached the log would come back, or fail the open, at this point.
  auto again = newLSMTree(dir.path(), 40);
  EXPECT_EQ(again->get("a").second, "b");
  EXPECT_FALSE(again->get("k").first);
}

TEST(LSMTree, FlushWritesConsecutiveTablesAndManifests) {
  TempDir dir;
  auto t = newLSMTree(dir.path(), 1 << 20);
  // Taken before the empty flush, to show below that it adds no commit record to the log.
  size_t records = readEntries(dir / "wal/wal.log").size();
  flush(*t);  // both memtables empty: nothing at all
  EXPECT_TRUE(t->sstableIds().empty());
  EXPECT_EQ(t->nextSstId(), 1);
  EXPECT_EQ(t->manifestSeq(), 0);
  EXPECT_EQ(readEntries(dir / "wal/wal.log").size(), records);
  EXPECT_FALSE(fs::exists(dir / "MANIFEST"));

  t->put("x", "1");
  flush(*t);
  t->put("y", "2");
  flush(*t);
  EXPECT_EQ(t->sstableIds(), (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(fs::exists(dir / "sstables/1.sst"));
  EXPECT_TRUE(fs::exists(dir / "sstables/2.sst"));
  EXPECT_EQ(t->manifestSeq(), 2);
  std::string manifest = readFile(dir / "MANIFEST");
  EXPECT_NE(manifest.find("\"sequence\": 2,"), std::string::npos);
  EXPECT_NE(manifest.find("\"path\": \"" + (dir / "sstables/2.sst") + "\""), std::string::npos);
  auto log = readEntries(dir / "wal/wal.log");
  // The flush ends by logging a commit, so that record is the last one.
  EXPECT_EQ(log.back().kind, WalEntryKind::walCommit);
}

TEST(LSMTree, CloseWritesFrozenThenActiveMemtable) {
  TempDir dir;
  auto t = newLSMTree(dir.path(), 40);
  t->put("a", "1");
  // Needs 16 + 1 + 10 = 27 bytes beside the 18 of a, and 45 is over the budget.
  t->put("b", std::string(10, 'v'));  // freezes a
  t->close();
  // The frozen memtable is older and must get the lower id, because reads let the later table win.
  EXPECT_EQ(readSSTableEntry(loadSSTable(dir / "sstables/1.sst"), "a")->value, "1");
  EXPECT_TRUE(readSSTableEntry(loadSSTable(dir / "sstables/2.sst"), "b").has_value());

  TempDir empty;
  auto e = newLSMTree(empty.path(), 40);
  e->close();
  EXPECT_TRUE(fs::is_empty(empty / "sstables"));
}

TEST(LSMTree, EveryOperationAfterCloseRaises) {
  TempDir dir;
  auto t = newLSMTree(dir.path(), 1 << 20);
  t->put("a", "1");
  t->close();
  // The list includes close itself: a second close raises like any other call.
  const std::pair<const char*, std::function<void()>> ops[] = {
      {"put", [&] { t->put("a", "2"); }},
      {"delete", [&] { t->del("a"); }},
      {"get", [&] { t->get("a"); }},
      {"scanAll", [&] { t->scanAll(); }},
      {"scanPrefix", [&] { t->scanPrefix("a"); }},
      {"visitPrefix", [&] { t->visitPrefix("a", [](std::string_view, std::string_view) { return true; }); }},
      {"countPrefix", [&] { t->countPrefix("a"); }},
      {"scanMemTable", [&] { t->scanMemTable(); }},
      {"flushUnsafe", [&] { flush(*t); }},
      {"close", [&] { t->close(); }},
  };
  for (const auto& [name, op] : ops) {
    EXPECT_EQ(errorOf(op), "LSM tree is closed: " + dir.path()) << name;
  }
}

// Random writes, deletes, flushes and reopens beside a std::map model; every
// prefix scan equals scanAll filtered by the prefix, in the same order, and
// so do the streaming visit and the count.
TEST(LSMTree, ModelWithPrefixScans) {
  TempDir dir;
  // The fixed seed repeats the same operations in each run of a build, so a failing round can be
  // reproduced.
  std::mt19937 rng(11);
  std::map<std::string, std::string> model;
  auto t = newLSMTree(dir.path(), 4096);
  // Chosen for the edges of a prefix range: the empty prefix matches every key, t1 also matches
  // t10 to t14 while t1. does not, and u matches none. For \xff no larger byte exists, so an upper
  // bound cannot come from raising the last byte.
  const std::vector<std::string> prefixes = {"", "t1.", "t1", "t2.1", "\xff", "\xffk", "\xff\xff", "t3.9", "u"};
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 400; ++i) {
      int r = int(rng() % 3);
      std::string key = r == 0 ? "t" + std::to_string(rng() % 4) + "." + std::to_string(rng() % 40)
                               : r == 1 ? std::string(1, char(0xf0 + rng() % 16)) + "k"
                                        : "t1" + std::to_string(rng() % 5);
      if (rng() % 40 == 0) key.clear();  // the empty key sorts first everywhere
      if (rng() % 4 == 0) {
        t->del(key);
        model.erase(key);
      } else {
        std::string value = std::to_string(rng()) + std::string(rng() % 30, 'x');
        t->put(key, value);
        model[key] = value;
      }
    }
    std::vector<KeyValue> all = t->scanAll();
    ASSERT_EQ(asMap(all), model) << round;
    // Catches a key returned by two sources, which the map comparison above would swallow.
    ASSERT_EQ(all.size(), model.size());
    for (const auto& p : prefixes) {
      std::vector<KeyValue> expected;
      for (const auto& kv : all) {
        if (kv.first.compare(0, p.size(), p) == 0) expected.push_back(kv);
      }
      ASSERT_EQ(t->scanPrefix(p), expected) << round << " prefix " << p;
      std::vector<KeyValue> visited;
      EXPECT_TRUE(t->visitPrefix(p, [&](std::string_view k, std::string_view v) {
        visited.emplace_back(k, v);
        return true;
      }));
      ASSERT_EQ(visited, expected) << round << " prefix " << p;
      ASSERT_EQ(t->countPrefix(p), expected.size()) << round << " prefix " << p;
    }
    for (const auto& [k, v] : model) ASSERT_EQ(t->get(k), std::make_pair(true, v));
    // Keys in any order, deleted and never written ones among them, give
    // what the model holds.
    std::vector<std::string> probes = {"", "t1.39", "zz", "\xff"};
    for (int i = 0; i < 60; ++i)
      probes.push_back("t" + std::to_string(rng() % 4) + "." + std::to_string(rng() % 40));
    // The views point into probes, so the list has to be complete by now: growing it later could
    // move the strings.
    std::vector<std::string_view> views(probes.begin(), probes.end());
    std::vector<bool> found = t->containsKeys(views);
    for (size_t i = 0; i < probes.size(); ++i)
      ASSERT_EQ(found[i], model.count(probes[i]) > 0) << probes[i];
    // Rounds 1, 3 and 5 reopen the store, so later rounds read and overwrite data that came back
    // from tables.
    if (round % 2 == 1) {
      t->close();
      ::testing::internal::CaptureStdout();
      t = newLSMTree(dir.path(), 4096);
      ::testing::internal::GetCapturedStdout();
    }
  }
  EXPECT_GT(t->sstableIds().size(), 3u);
}

// A visit stops where its visitor says so, and a visitor's exception ends the
// scan without leaving the store locked.
TEST(LSMTree, VisitStopsWhenTheVisitorSaysSo) {
  TempDir dir;
  auto t = newLSMTree(dir.path(), 1 << 20);
  for (int i = 0; i < 10; ++i) t->put("a" + std::to_string(i), "old");
  flush(*t);
  // The even keys now have a newer version in the memtable, while the odd ones exist only in the
  // table.
  for (int i = 0; i < 10; i += 2) t->put("a" + std::to_string(i), "new");
  const std::vector<KeyValue> all = t->scanPrefix("a");
  ASSERT_EQ(all.size(), 10u);
  // The scan yields the five memtable entries first, so the stops fall inside the memtable,
  // exactly at its end, and two entries into the table.
  for (size_t stopAt : {size_t(1), size_t(5), size_t(7)}) {
    std::vector<KeyValue> seen;
    EXPECT_FALSE(t->visitPrefix("a", [&](std::string_view k, std::string_view v) {
      seen.emplace_back(k, v);
      // The entry for which the visitor returns false has already been delivered, so seen holds
      // exactly stopAt pairs.
      return seen.size() < stopAt;
    }));
    EXPECT_EQ(seen, std::vector<KeyValue>(all.begin(), all.begin() + ptrdiff_t(stopAt))) << stopAt;
  }
  EXPECT_THROW(t->visitPrefix("a", [](std::string_view, std::string_view) -> bool { throw ValueError("stop"); }),
               ValueError);
  // This put would hang if the exception had left the lock held. With b the count is 10 + 1.
  t->put("b", "1");
  EXPECT_EQ(t->countPrefix(""), 11u);
}

// Writers, readers and scanners on several threads, across freezes and flushes.
TEST(LSMTree, ConcurrentCallers) {
  TempDir dir;
  auto t = newLSMTree(dir.path(), 8192);
  std::vector<std::thread> threads;
  std::atomic<bool> failed{false};
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 1500; ++i) {
        // Each writer has its own key range, so it knows exactly what its reads must return
        // whatever the other threads do.
        std::string k = "w" + std::to_string(w) + "." + std::to_string(i);
        t->put(k, std::to_string(i));
        if (i % 3 == 0) t->del(k);
        auto [found, value] = t->get(k);
        // Every third key was just deleted and must be absent; the others must return the value
        // written above.
        if (found != (i % 3 != 0) || (found && value != std::to_string(i))) failed = true;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 40; ++i) {
      for (const auto& [k, v] : t->scanPrefix("w1.")) {
        if (k.rfind("w1.", 0) != 0) failed = true;
      }
    }
  });
  for (auto& th : threads) th.join();
  EXPECT_FALSE(failed);
  // Of 1500 keys per writer 500 are deleted, which leaves 1000 for each of the four.
  EXPECT_EQ(t->scanAll().size(), 4u * 1000u);
  EXPECT_GT(t->sstableIds().size(), 5u);
}

}  // namespace
}  // namespace velmora
