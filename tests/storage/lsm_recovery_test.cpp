/*
 * Opens stores whose folders are in different states and checks what the open recovers, prints and
 * numbers next. Most tests follow one path: write through a first tree, close it or drop it
 * unclosed, change the files below it, then open the same folder again and read back. Tables come
 * from the MANIFEST or, if that is absent or unreadable, from a scan of the sstables folder;
 * records still held only by the log are replayed into a memtable. The last tests also set the log
 * rotation size, which is shared state outside the trees and has to be reset by the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "test_util.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/storage/lsm.h"
#include "velmoradb/storage/wal.h"

namespace velmora {
namespace {

using namespace testing_util;
namespace fs = std::filesystem;

// Separates a path or a cause from the text after it in the warnings, so expected output is built
// with it.
const std::string kDash = " \u2014 ";

// Opens a store and returns it with what the open printed.
std::pair<LSMTreePtr, std::string> openCapturing(const std::string& dir, int64_t budget) {
  ::testing::internal::CaptureStdout();
  LSMTreePtr t;
  try {
    t = newLSMTree(dir, budget);
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    // The capture has to end before the exception leaves, because GoogleTest allows only one
    // stdout capture at a time and the next one would abort.
    throw;
  }
  return {t, ::testing::internal::GetCapturedStdout()};
}

// flushUnsafe leaves locking to its caller. The guard also gives the lock back when the flush
// throws, so a test can go on reading from the same tree.
void flush(LSMTree& t) {
  std::lock_guard<std::mutex> g(t.treeLock());
  t.flushUnsafe();
}

// The length is passed because the literal holds zero bytes: without it the string would end after
// five bytes instead of eight.
const std::string kWalHeader("\x4d\x4c\x45\x56\x01\x00\x00\x00", 8);

TEST(LSMRecovery, FreshDirectory) {
  TempDir dir;
  // The db folder does not exist yet, so the open itself has to create it along with the folders
  // below it.
  auto [t, out] = openCapturing(dir / "db", 1 << 20);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(fs::is_directory(dir / "db/sstables"));
  // A new log is version 2; kWalHeader is the older stores' version 1.
  EXPECT_EQ(readFile(dir / "db/wal/wal.log"), std::string("\x4d\x4c\x45\x56\x02\x00\x00\x00", 8));
  // A MANIFEST appears with the first table, not with the open.
  EXPECT_FALSE(fs::exists(dir / "db/MANIFEST"));
  EXPECT_TRUE(t->sstableIds().empty());
  EXPECT_EQ(t->nextSstId(), 1);
  EXPECT_EQ(t->manifestSeq(), 0);
}

TEST(LSMRecovery, CloseAndReopen) {
  TempDir dir;
  auto t = newLSMTree(dir.path(), 1 << 20);
  for (int i = 0; i < 50; ++i) t->put("k" + std::to_string(i), "v" + std::to_string(i));
  t->del("k7");
  t->close();
  auto [again, out] = openCapturing(dir.path(), 1 << 20);
  EXPECT_EQ(out, "[INFO] Loaded 1 SSTable(s) from MANIFEST (seq=1)\n");
  EXPECT_EQ(again->memtableLen(), 0u);  // everything is in the table: nothing to replay
  EXPECT_EQ(again->get("k3").second, "v3");
  EXPECT_FALSE(again->get("k7").first);
  // 50 keys were written and k7 was deleted, which leaves 49.
  EXPECT_EQ(again->scanAll().size(), 49u);
}

TEST(LSMRecovery, DirectoryScanWithoutManifest) {
  TempDir dir;
  {
    auto t = newLSMTree(dir.path(), 1 << 20);
    t->put("a", "1");
    flush(*t);
    t->put("b", "2");
    flush(*t);
  }
  // Without a MANIFEST the open has to find the tables by their file names.
  fs::remove(dir / "MANIFEST");
  fs::create_directory(dir / "sstables/9.sst");
  writeFile(dir / "sstables/7.sst.bak", "junk");
  // This name ends in .sst, so the scan tries to load it and warns. The folder 9.sst and the .bak
  // file print nothing, which is why exactly two lines are expected below.
  writeFile(dir / "sstables/abc.sst", "junk");
  auto [t, out] = openCapturing(dir.path(), 1 << 20);
  std::string abc = dir / "sstables/abc.sst";
  EXPECT_EQ(out.rfind("[WARN] Skipping corrupt SSTable: " + abc + kDash, 0), 0u) << out;
  EXPECT_NE(out.find("[INFO] Loaded 2 SSTable(s) from directory scan\n"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
  EXPECT_EQ(t->sstableIds(), (std::vector<int64_t>{1, 2}));
  // 9.sst is a directory name: the next table still never reuses a present name.
  EXPECT_EQ(t->nextSstId(), 10);
  t->put("c", "3");
  flush(*t);
  EXPECT_TRUE(fs::exists(dir / "sstables/10.sst"));
  // The sequence went away with the removed MANIFEST, so the first flush after the scan writes 1
  // again although two manifests were written before.
  EXPECT_EQ(t->manifestSeq(), 1);
}

TEST(LSMRecovery, UnreadableManifestFallsBackToScan) {
  TempDir dir;
  {
    auto t = newLSMTree(dir.path(), 1 << 20);
    t->put("a", "1");
    t->close();
  }
  writeFile(dir / "MANIFEST", "{not json");
  auto [t, out] = openCapturing(dir.path(), 1 << 20);
  EXPECT_EQ(out.rfind("[WARN] Failed to read MANIFEST: ", 0), 0u) << out;
  // The first line is the warning. Only its start and end are compared, since the middle carries
  // the parser's own message.
  size_t end = out.find('\n');
  std::string suffix = kDash + "falling back to directory scan";
  ASSERT_GT(end, suffix.size());
  EXPECT_EQ(out.substr(end - suffix.size(), suffix.size()), suffix);
  EXPECT_EQ(out.substr(end + 1), "[INFO] Loaded 1 SSTable(s) from directory scan\n");
  EXPECT_EQ(t->manifestSeq(), 0);
}

TEST(LSMRecovery, UnlistedTableNamesAreNeverOverwritten) {
  TempDir dir;
  {
    auto t = newLSMTree(dir.path(), 1 << 20);
    t->put("a", "1");
    t->close();
  }
  // The MANIFEST lists only table 1, but the next id also has to clear names it does not list: the
  // highest present is 5, so the next is 6.
  writeFile(dir / "sstables/5.sst", "not ours");
  auto t = newLSMTree(dir.path(), 1 << 20);
  EXPECT_EQ(t->nextSstId(), 6);
  t->put("b", "2");
  flush(*t);
  EXPECT_EQ(readFile(dir / "sstables/5.sst"), "not ours");
  EXPECT_TRUE(fs::exists(dir / "sstables/6.sst"));
}

// The largest id a MANIFEST can list leaves no next id: the open works and a
// flush is refused instead of overflowing.
TEST(LSMRecovery, LargestListedIdLeavesNoNextTable) {
  TempDir dir;
  {
    auto t = newLSMTree(dir.path(), 1 << 20);
    t->put("a", "1");
    t->close();
  }
  std::string doc = readFile(dir / "MANIFEST");
  const std::string from = "\"id\": 1,";
  // Only the id changes; the listed path still names 1.sst, so the table itself loads. If the
  // pattern were not found, replace would throw and the test would fail.
  doc.replace(doc.find(from), from.size(), "\"id\": 9223372036854775807,");
  writeFile(dir / "MANIFEST", doc);
  auto [t, out] = openCapturing(dir.path(), 1 << 20);
  EXPECT_EQ(t->sstableIds(), (std::vector<int64_t>{9223372036854775807}));
  // The next id stays at the int64_t maximum, because adding one would overflow.
  EXPECT_EQ(t->nextSstId(), 9223372036854775807);
  t->put("b", "2");
  EXPECT_THROW(flush(*t), IOError);
  // The refused flush loses nothing: a still comes from the table and b from the memtable.
  EXPECT_EQ(t->get("a").second, "1");
  EXPECT_EQ(t->get("b").second, "2");
}

TEST(LSMRecovery, TornTailIsCutAndLaterWritesSurvive) {
  TempDir dir;
  {
    auto t = newLSMTree(dir.path(), 1 << 20);
    t->put("a", "1");
    t->put("b", "2");
    t->put("c", "3");
  }
  std::string log = readFile(dir / "wal/wal.log");
  // Cutting three bytes damages only the last record, the put of c, as a write interrupted halfway
  // would.
  writeFile(dir / "wal/wal.log", log.substr(0, log.size() - 3));
  {
    auto [t, out] = openCapturing(dir.path(), 1 << 20);
    EXPECT_EQ(out.rfind("[WARN] ", 0), 0u) << out;
    EXPECT_EQ(t->get("b").second, "2");
    EXPECT_FALSE(t->get("c").first);
    // This record must follow b directly. Behind leftover bytes of c it would be out of reach for
    // the next replay, which the third open checks.
    t->put("d", "4");
  }
  auto t = newLSMTree(dir.path(), 1 << 20);
  EXPECT_EQ(t->get("a").second, "1");
  EXPECT_EQ(t->get("d").second, "4");
}

TEST(LSMRecovery, ReplayAppliesRecordsInOrder) {
  TempDir dir;
  fs::create_directories(dir / "wal");
  writeFile(dir / "wal/wal.log", kWalHeader + walRecord(1, 5, "k", "v") + walRecord(2, 6, "k", "ignored") +
                                     walRecord(1, 7, "j", "w") + walRecord(3, 8, "x", "y") +
                                     walRecord(4, 9, "", ""));
  auto t = newLSMTree(dir.path(), 1 << 20);
  EXPECT_FALSE(t->get("k").first);
  EXPECT_EQ(t->get("j").second, "w");
  EXPECT_FALSE(t->get("x").first);
  auto raw = t->scanMemTable();
  // Five records leave two entries, sorted by key: j, then k, whose delete replaced its put. The
  // records of kind 3 and 4 add none.
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0].timestamp, 7);  // entries carry the record id
  EXPECT_TRUE(raw[1].deleted);
  EXPECT_EQ(raw[1].value, "");
}

TEST(LSMRecovery, SmallBudgetReplayFlushes) {
  TempDir dir;
  {
    auto t = newLSMTree(dir.path(), 1 << 20);
    for (int i = 0; i < 200; ++i) t->put("key" + std::to_string(i), std::string(20, 'v'));
  }
  // An entry accounts for 16 bytes plus key and value, so key0 takes 16 + 4 + 20 = 40 and all 200
  // take 8290. That fills a 1024-byte memtable about eight times, so the replay has to flush as it
  // goes.
  auto [t, out] = openCapturing(dir.path(), 1024);
  EXPECT_GT(t->sstableIds().size(), 5u);
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(t->get("key" + std::to_string(i)).first) << i;
}

TEST(LSMRecovery, RecordThatNoMemtableHoldsFailsTheOpen) {
  const std::pair<uint8_t, std::string> cases[] = {
      {1, "WAL recovery: failed to insert key into memtable"},
      {2, "WAL recovery: failed to insert delete tombstone into memtable"},
  };
  for (const auto& [kind, message] : cases) {
    TempDir dir;
    fs::create_directories(dir / "wal");
    // The key alone accounts for 16 + 30 = 46 bytes, more than the budget of 40, so even an empty
    // memtable cannot take the record.
    writeFile(dir / "wal/wal.log", kWalHeader + walRecord(kind, 1, std::string(30, 'k'), ""));
    try {
      newLSMTree(dir.path(), 40);
      ADD_FAILURE() << "open must fail";
    } catch (const IOError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

// Rotation carries every record that lives only in a memtable into the new
// live file, so a store dropped without close loses nothing.
TEST(LSMRecovery, RotationKeepsMemtableRecordsReachable) {
  TempDir dir;
  setWalRotationSizeForTesting(2048);
  {
    auto t = newLSMTree(dir.path(), 4096);
    for (int i = 0; i < 3000; ++i) {
      t->put("k" + std::to_string(i % 700), std::to_string(i));
      // Some deletes hit keys not written yet and others hide earlier writes: i = 11 deletes k77
      // before its first put, while i = 110 deletes k70, written at i = 70.
      if (i % 11 == 0) t->del("k" + std::to_string((i * 7) % 700));
    }
    EXPECT_GT(t->walRotations(), 5);
    EXPECT_TRUE(listWalArchive(dir / "wal").empty());  // rotated logs are removed
    // Without records that live only in memory, dropping the tree would prove nothing about the
    // log.
    EXPECT_GT(t->memtableLen() + t->immutableLen(), 0u);
  }
  // The rotation size belongs to no tree and outlasts the block above, so it is set back before
  // the store is opened again.
  setWalRotationSizeForTesting(0);
  std::map<std::string, std::string> model;
  for (int i = 0; i < 3000; ++i) {
    model["k" + std::to_string(i % 700)] = std::to_string(i);
    if (i % 11 == 0) model.erase("k" + std::to_string((i * 7) % 700));
  }
  auto [t, out] = openCapturing(dir.path(), 4096);
  auto all = t->scanAll();
  // scanAll does not return one sorted run over all sources, so the pairs go into a map before the
  // comparison.
  std::map<std::string, std::string> found(all.begin(), all.end());
  EXPECT_EQ(found, model);
}

// Flushes during a replay write commit records and could rotate; the open
// rotates at most once, after the whole live log has been applied.
TEST(LSMRecovery, ReplayDoesNotRotateUntilItHasFinished) {
  TempDir dir;
  {
    auto t = newLSMTree(dir.path(), 1 << 20);
    for (int i = 0; i < 3000; ++i) t->put("key" + std::to_string(i), std::string(30, 'v'));
  }
  // With a limit of one byte any log is large enough to rotate, so only the order of steps in the
  // open holds rotation back.
  setWalRotationSizeForTesting(1);
  {
    auto [t, out] = openCapturing(dir.path(), 16384);
    EXPECT_GT(t->nextSstId(), 6);  // more than five flushes (merged since)
    EXPECT_LE(t->walRotations(), 1);
  }
  setWalRotationSizeForTesting(0);
  auto [t, out] = openCapturing(dir.path(), 16384);
  // A rotation that came too early would drop records not yet applied, and the count would fall
  // below 3000.
  EXPECT_EQ(t->scanAll().size(), 3000u);
}

}  // namespace
}  // namespace velmora
