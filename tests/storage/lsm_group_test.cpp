// Groups of store writes: a copy of the directory taken at any moment (what a
// killed process leaves) opens with all of a group's writes or none; the log
// records of a group and how an open treats a group without its last record.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/storage/lsm.h"
#include "velmoradb/storage/wal.h"

namespace velmora {
namespace {

using namespace testing_util;
namespace fs = std::filesystem;

// The directory as a killed process would leave it: every byte handed to the
// operating system, nothing closed.
std::string crashCopy(const TempDir& from, const std::string& name) {
  std::string to = from / name;
  fs::copy(from / "db", to, fs::copy_options::recursive);
  return to;
}

// How many of the keys g0000 .. g<n-1> the store at dir holds.
int groupKeysIn(const std::string& dir, int n) {
  auto t = openQuietly(dir, 64 << 10);
  int found = 0;
  for (int i = 0; i < n; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "g%04d", i);
    found += t->get(key).first ? 1 : 0;
  }
  EXPECT_TRUE(t->get("before").first);
  t->close();
  return found;
}

std::vector<WalEntryKind> kindsOf(const std::string& dir) {
  std::vector<WalEntryKind> out;
  for (const auto& e : readEntries(dir + "/wal/wal.log")) out.push_back(e.kind);
  return out;
}

// A group several times the memtable budget, of batches and single writes,
// copied after every write and after its end: each copy holds none of it
// until the end, then all of it; no table was written meanwhile.
TEST(LSMGroup, CopyAtAnyMomentHoldsAllOrNone) {
  TempDir dir;
  constexpr int kWrites = 12, kPerBatch = 40;
  auto t = openQuietly(dir / "db", 64 << 10);
  t->put("before", std::string(30000, 'b'));
  const size_t tablesBefore = t->sstableIds().size();
  t->beginGroup();
  std::vector<std::string> copies;
  int key = 0;
  for (int w = 0; w < kWrites; ++w) {
    WriteBatch ops;
    const int n = w % 3 == 2 ? 1 : kPerBatch;
    for (int i = 0; i < n; ++i, ++key) {
      char name[16];
      std::snprintf(name, sizeof name, "g%04d", key);
      ops.emplace_back(name, std::string(500, char('a' + w)));
    }
    if (n == 1) {
      t->put(ops[0].first, *ops[0].second);
    } else {
      t->writeBatch(ops);
    }
    copies.push_back(crashCopy(dir, "mid" + std::to_string(w)));
  }
  EXPECT_EQ(t->sstableIds().size(), tablesBefore);
  t->endGroup();
  const std::string after = crashCopy(dir, "after");
  t->close();
  for (const std::string& c : copies) EXPECT_EQ(groupKeysIn(c, key), 0) << c;
  EXPECT_EQ(groupKeysIn(after, key), key);
}

// An open whose replay must flush before it applies a group claims none of
// the group's records in its flush mark: a crash right after that open still
// finds the whole group.
TEST(LSMGroup, ReplayFlushBeforeAGroupKeepsItsRecords) {
  TempDir dir;
  {
    auto t = openQuietly(dir / "db", 64 << 10);
    t->put("before", std::string(40000, 'b'));
    t->beginGroup();
    for (int w = 0; w < 4; ++w) {
      WriteBatch ops;
      for (int i = 0; i < 20; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "g%04d", w * 20 + i);
        ops.emplace_back(name, std::string(500, 'x'));
      }
      t->writeBatch(ops);
    }
    t->endGroup();
    const std::string first = crashCopy(dir, "first");
    t->close();
    auto reopened = openQuietly(first, 64 << 10);
    EXPECT_FALSE(reopened->sstableIds().empty());  // the replay flushed
    fs::copy(first, dir / "second", fs::copy_options::recursive);
    reopened.reset();
  }
  EXPECT_EQ(groupKeysIn(dir / "second", 80), 80);
}

TEST(LSMGroup, LogRecordsOfAGroup) {
  struct Case {
    std::string name;
    int writes;  // batches of one put each
    std::vector<WalEntryKind> kinds;
  };
  const Case cases[] = {
      {"no write logs nothing", 0, {}},
      {"one write is one batch record", 1, {WalEntryKind::walBatch}},
      {"three writes",
       3,
       {WalEntryKind::walBatchPart, WalEntryKind::walBatchPart, WalEntryKind::walBatch}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto t = openQuietly(dir / "db", 1 << 20);
    t->beginGroup();
    t->beginGroup();  // nested: only the outermost end closes the group
    for (int i = 0; i < c.writes; ++i) t->put("k" + std::to_string(i), "v");
    t->endGroup();
    EXPECT_EQ(kindsOf(dir / "db").size(), size_t(std::max(0, c.writes - 1))) << c.name;
    t->endGroup();
    EXPECT_EQ(kindsOf(dir / "db"), c.kinds) << c.name;
  }
}

// A last record that cannot be logged fails endGroup; the store logs it
// before its next write, so a reopen finds the group whole.
TEST(LSMGroup, FailedLastRecordIsLoggedBeforeTheNextWrite) {
  TempDir dir;
  FaultyFileOps ops;
  {
    auto t = openQuietly(dir / "db", 1 << 20);
    t->beginGroup();
    t->put("a", "1");
    t->put("b", "2");
    {
      ScopedFileOps scoped(&ops);
      ops.failNth(FaultyFileOps::Op::write, 1);
      EXPECT_THROW(t->endGroup(), IOError);
    }
    EXPECT_EQ(kindsOf(dir / "db"), std::vector<WalEntryKind>{WalEntryKind::walBatchPart});
    t->put("c", "3");
    EXPECT_EQ(kindsOf(dir / "db"),
              (std::vector<WalEntryKind>{WalEntryKind::walBatchPart, WalEntryKind::walBatch,
                                         WalEntryKind::walPut}));
    std::string copy = crashCopy(dir, "copy");
    auto r = openQuietly(copy, 1 << 20);
    for (const char* k : {"a", "b", "c"}) EXPECT_TRUE(r->get(k).first) << k;
    r->close();
    t->close();
  }
}

// Part records that no batch record follows are cut off at open, as a torn
// tail is; closed groups and the records before stay.
TEST(LSMGroup, OpenCutsPartRecordsWithoutTheirBatchRecord) {
  std::string header("\x4d\x4c\x45\x56\x02\x00\x00\x00", 8);
  const std::string put = walRecord(1, 1, "p", "v");
  const std::string part = walRecord(6, 2, "", encodeWalBatch({{"q", "w"}}));
  const std::string batch = walRecord(5, 3, "", encodeWalBatch({{"r", std::nullopt}}));
  struct Case {
    std::string name;
    std::string records;
    size_t kept;  // bytes of records that stay
  };
  const Case cases[] = {
      {"closed group", put + part + batch, (put + part + batch).size()},
      {"parts at the end", put + part + part, put.size()},
      {"open group after a closed one", part + batch + part, (part + batch).size()},
      {"a put among open parts", part + put + part, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir / "wal.log", header + c.records);
    ::testing::internal::CaptureStdout();
    { WriteAheadLog log(dir.path(), true); }
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile(dir / "wal.log"), header + c.records.substr(0, c.kept)) << c.name;
    EXPECT_EQ(out.find("without their last batch record") != std::string::npos,
              c.kept < c.records.size())
        << c.name << ": " << out;
  }
}

// A version-1 log, as older stores wrote it, reads as before; its header is
// marked version 2 before the first part record joins it. A part record in a
// version-1 file is refused.
TEST(LSMGroup, VersionOneLogTakesPartsAfterItsHeaderIsMarked) {
  TempDir dir;
  std::string v1("\x4d\x4c\x45\x56\x01\x00\x00\x00", 8);
  writeFile(dir / "wal.log", v1 + walRecord(1, 1, "p", "v"));
  {
    WriteAheadLog log(dir.path(), true);
    log.writeBatchEncoded(encodeWalBatch({{"q", "w"}}), 2, true);
    EXPECT_EQ(readFile(dir / "wal.log").substr(0, 8), v1);
    log.writeBatchEncoded(encodeWalBatch({{"r", "x"}}), 3, false);
    log.writeBatchEncoded(encodeWalBatch({{"s", "y"}}), 4, true);
  }
  std::string bytes = readFile(dir / "wal.log");
  EXPECT_EQ(bytes[4], 2);
  EXPECT_EQ(readEntries(dir / "wal.log").size(), 4u);
  bytes[4] = 1;
  writeFile(dir / "f.log", bytes);
  EXPECT_THROW(readEntries(dir / "f.log"), ValueError);
}

}  // namespace
}  // namespace velmora
