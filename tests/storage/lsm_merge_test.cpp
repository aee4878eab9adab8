// Merging SSTables: the number of tables and the bytes they hold stay bounded
// under overwrites and deletes, and a failure at any step of a merge loses
// nothing and leaves no stray table behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "test_util.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/storage/lsm.h"
#include "velmoradb/storage/sstable.h"

namespace velmora {
namespace {

using namespace testing_util;
using Op = FaultyFileOps::Op;
namespace fs = std::filesystem;

using Model = std::map<std::string, std::string>;

void flush(LSMTree& t) {
  std::lock_guard<std::mutex> g(t.treeLock());
  t.flushUnsafe();
}

Model contents(LSMTree& t) {
  auto all = t.scanAll();
  return {all.begin(), all.end()};
}

// Bytes and names of the table files in the store's folder.
std::pair<int64_t, std::vector<std::string>> tableFiles(const TempDir& dir) {
  int64_t bytes = 0;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "sstables")) {
    bytes += int64_t(e.file_size());
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return {bytes, names};
}

std::vector<std::string> listedNames(LSMTree& t) {
  std::vector<std::string> names;
  for (int64_t id : t.sstableIds()) names.push_back(std::to_string(id) + ".sst");
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LSMMerge, SuffixLengthFollowsTableSizes) {
  struct Case {
    std::vector<int64_t> sizes;
    size_t want;
  } cases[] = {
      {{10, 10, 10, 10, 10, 10, 10, 10}, 0},                // at the limit: no merge
      {{10, 10, 10, 10, 10, 10, 10, 10, 10}, 9},            // equal sizes: all of them
      {{90, 9, 8, 7, 6, 5, 4, 3, 2}, 8},                   // stops before a large table
      {{9, 1, 1, 1, 1, 1, 1, 1, 1}, 8},                    // the large table waits
      {{9000, 3000, 1000, 300, 100, 30, 10, 3, 1}, 2},      // steep growth: the two newest
      {{1, 2, 3}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(mergeSuffixLength(c.sizes, 8), c.want);
  // The two newest would leave nine tables, so three merge.
  EXPECT_EQ(mergeSuffixLength({90000, 20000, 5000, 1200, 300, 80, 20, 5, 1, 1}, 8), 3u);
}

TEST(LSMMerge, OverwritesKeepTablesAndBytesBounded) {
  TempDir dir;
  FaultyFileOps ops;
  ops.skipSync = true;
  ScopedFileOps scope(&ops);
  auto t = openQuietly(dir.path(), 8192);
  Model model;
  int64_t liveBytes = 0;
  for (int i = 0; i < 16000; ++i) {
    std::string k = "key" + std::to_string(i % 200);
    if (i % 13 == 0) {
      t->del(k);
      model.erase(k);
    } else {
      model[k] = std::to_string(i) + std::string(90, 'v');
      t->put(k, model[k]);
    }
    if (i % 2000 == 1999) {
      ASSERT_LE(t->sstableIds().size(), kMaxTables) << i;
      liveBytes = 0;
      for (const auto& [key, v] : model) liveBytes += int64_t(key.size() + v.size());
      auto [bytes, names] = tableFiles(dir);
      ASSERT_LE(bytes, 6 * liveBytes) << i;
      ASSERT_EQ(names, listedNames(*t)) << i;
    }
  }
  EXPECT_GT(t->nextSstId(), 100);  // hundreds of flushes happened
  EXPECT_EQ(contents(*t), model);
  t->close();
  t = openQuietly(dir.path(), 8192);
  EXPECT_EQ(contents(*t), model);
}

TEST(LSMMerge, FullMergeDropsTombstonesAndOldVersions) {
  TempDir dir;
  FaultyFileOps ops;
  ops.skipSync = true;
  ScopedFileOps scope(&ops);
  auto t = openQuietly(dir.path(), 1 << 20);
  for (int i = 0; i < 300; ++i) t->put("k" + std::to_string(i), std::string(50, 'x'));
  flush(*t);
  // Each later table is larger than the first, so the merge takes them all.
  const std::string big(20000, 'z');
  for (int round = 0; round < int(kMaxTables); ++round) {
    for (int i = round; i < 300; i += int(kMaxTables)) t->del("k" + std::to_string(i));
    t->put("last", big + std::to_string(round));
    flush(*t);
  }
  ASSERT_EQ(t->sstableIds().size(), 1u);
  t->close();
  SSTable merged = loadSSTable(dir / ("sstables/" + std::to_string(t->sstableIds()[0]) + ".sst"));
  EXPECT_EQ(merged.entryCount, 1);  // only "last", once
  EXPECT_EQ(contents(*openQuietly(dir.path(), 1 << 20)), (Model{{"last", big + "7"}}));
}

// A merge of the newest tables keeps a tombstone while an older table holds the key.
TEST(LSMMerge, PartialMergeKeepsTombstonesOverOlderTables) {
  TempDir dir;
  FaultyFileOps ops;
  ops.skipSync = true;
  ScopedFileOps scope(&ops);
  auto t = openQuietly(dir.path(), 1 << 20);
  Model model;
  for (int i = 0; i < 300; ++i) {
    model["k" + std::to_string(i)] = std::string(200, 'x');
    t->put("k" + std::to_string(i), model["k" + std::to_string(i)]);
  }
  flush(*t);
  for (int round = 0; round <= int(kMaxTables); ++round) {
    t->del("k" + std::to_string(round));
    model.erase("k" + std::to_string(round));
    flush(*t);
  }
  EXPECT_EQ(t->sstableIds().size(), 3u);  // the large table, the merged one, the newest
  EXPECT_EQ(contents(*t), model);
  t->close();
  EXPECT_EQ(contents(*openQuietly(dir.path(), 1 << 20)), model);
}

// The ninth flush merges; each system call of it fails in turn.
TEST(LSMMerge, FailureAtEachStepOfAMergeLosesNothing) {
  for (Op op : {Op::open, Op::write, Op::fsync, Op::rename, Op::mmap}) {
    for (int nth = 1; nth <= 9; ++nth) {
      TempDir dir;
      FaultyFileOps ops;
      ops.skipSync = true;
      ScopedFileOps scope(&ops);
      Model model;
      auto t = openQuietly(dir.path(), 1 << 20);
      for (int f = 0; f <= int(kMaxTables); ++f) {
        for (int i = 0; i < 20; ++i) {
          std::string k = std::string("k").append(std::to_string((f * 7 + i) % 40));
          if ((f + i) % 5 == 0) {
            t->del(k);
            model.erase(k);
          } else {
            model[k] = std::to_string(f);
            t->put(k, model[k]);
          }
        }
        if (f == int(kMaxTables)) ops.failNth(op, nth);
        ::testing::internal::CaptureStdout();
        try {
          flush(*t);
        } catch (const IOError&) {
        }
        ::testing::internal::GetCapturedStdout();
        ops.clear();
      }
      const std::string what = std::to_string(int(op)) + "/" + std::to_string(nth);
      ASSERT_EQ(contents(*t), model) << what;
      t.reset();  // dropped as a crash leaves it
      t = openQuietly(dir.path(), 1 << 20);
      ASSERT_EQ(contents(*t), model) << what;
      t->put("more", "1");
      model["more"] = "1";
      t->close();
      t = openQuietly(dir.path(), 1 << 20);
      ASSERT_EQ(contents(*t), model) << what;
      EXPECT_EQ(tableFiles(dir).second, listedNames(*t)) << what;
      EXPECT_LE(t->sstableIds().size(), kMaxTables) << what;
    }
  }
}

// An open removes a table that the MANIFEST no longer lists while it lists a
// newer one (a merge input left by a crash) only when the MANIFEST is one the
// store could have written: each listing loaded from the file its id names.
// From any other MANIFEST the table stays, and every open sees the same rows.
TEST(LSMMerge, OpenRemovesLeftoverInputsOnlyUnderAWholeManifest) {
  struct Case {
    const char* what;
    std::string listings;  // the MANIFEST's "sstables" items
    bool inputRemoved;     // whether 1.sst goes
    Model rows;            // what every open sees
    bool damageInput = false;
  };
  auto listing = [](int id, const std::string& name) {
    return "{\"id\": " + std::to_string(id) + ", \"path\": \"" + name + "\", \"level\": 0}";
  };
  const Case cases[] = {
      {"leftover merge input", listing(2, "2.sst"), true, {{"b", "2"}}},
      {"listing read from another id's file", listing(2, "1.sst"), false, {{"a", "1"}, {"c", "3"}}},
      {"listing without its file", listing(2, "2.sst") + ", " + listing(5, "5.sst"), false, {{"b", "2"}}},
      // A table skipped as damaged is left out of the next MANIFEST: it is
      // not a merge input and is kept.
      {"damaged unlisted table", listing(2, "2.sst"), false, {{"b", "2"}}, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directories(dir / "sstables");
    std::vector<Entry> older = {{"a", "1", 1, false}, {"b", "", 2, true}, {"c", "3", 3, false}};
    std::vector<Entry> newer = {{"b", "2", 4, false}};
    for (auto [entries, name] : {std::pair{&older, "1.sst"}, std::pair{&newer, "2.sst"}}) {
      SSTable table = writeSSTable(*entries, dir / ("sstables/" + std::string(name)), 0);
      close(table);
    }
    if (c.damageInput) {
      std::string bytes = readFile(dir / "sstables/1.sst");
      bytes[kSSTableHeaderV3 + 5] ^= 0x20;  // inside the first record's key
      writeFile(dir / "sstables/1.sst", bytes);
    }
    writeFile(dir / "MANIFEST", "{\"version\": 1, \"sequence\": 3, \"sstables\": [" + c.listings + "]}");
    for (int open = 0; open < 2; ++open) {
      auto t = openQuietly(dir.path(), 1 << 20);
      EXPECT_EQ(contents(*t), c.rows) << c.what << ", open " << open;
      t->close();
      EXPECT_EQ(fs::exists(dir / "sstables/1.sst"), !c.inputRemoved) << c.what;
    }
    // A flush after the open keeps what the damaged MANIFEST showed.
    auto t = openQuietly(dir.path(), 1 << 20);
    t->put("d", "4");
    t->close();
    Model want = c.rows;
    want["d"] = "4";
    t = openQuietly(dir.path(), 1 << 20);
    EXPECT_EQ(contents(*t), want) << c.what;
  }
}

}  // namespace
}  // namespace velmora
