// Reopening a store: only what no listed table holds is replayed, so opens
// without writes change no file, and a clean close leaves nothing to replay.
#include <gtest/gtest.h>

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

// Every file below dir (relative name -> bytes).
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = readFile(e.path().string());
  }
  return files;
}

TEST(LSMReopen, OpensWithoutWritesChangeNoFile) {
  for (bool crashed : {false, true}) {
    TempDir dir;
    std::map<std::string, std::string> model;
    {
      auto t = openQuietly(dir.path(), 2048);
      for (int i = 0; i < 400; ++i) {
        std::string k = "k" + std::to_string(i % 90);
        if (i % 7 == 0) {
          t->del(k);
          model.erase(k);
        } else {
          t->put(k, std::string(i % 30, 'v') + std::to_string(i));
          model[k] = std::string(i % 30, 'v') + std::to_string(i);
        }
      }
      if (!crashed) t->close();  // else dropped as a killed process leaves it
    }
    // The first open after a crash replays the records no table holds and
    // its close writes them out; from then on nothing changes.
    openQuietly(dir.path(), 2048)->close();
    const auto before = snapshot(dir.path());
    EXPECT_EQ(before.at("wal/wal.log").size(), size_t(kWalHeaderSize)) << crashed;
    for (int i = 0; i < 20; ++i) {
      auto t = openQuietly(dir.path(), 2048);
      EXPECT_EQ(t->memtableLen(), 0u);
      if (i == 19) {
        auto all = t->scanAll();
        EXPECT_EQ((std::map<std::string, std::string>(all.begin(), all.end())), model) << crashed;
      }
      t->close();
    }
    EXPECT_EQ(snapshot(dir.path()), before) << crashed;
  }
}

// A failing system call during an open and close without writes may fail
// either, but changes no file and loses nothing.
TEST(LSMReopen, FaultsDuringOpensWithoutWritesChangeNoFile) {
  using Op = FaultyFileOps::Op;
  TempDir dir;
  {
    auto t = openQuietly(dir.path(), 1024);
    for (int i = 0; i < 120; ++i) t->put("k" + std::to_string(i % 50), std::to_string(i));
    t->close();
  }
  const auto before = snapshot(dir.path());
  FaultyFileOps ops;
  ScopedFileOps scope(&ops);
  for (Op op : {Op::open, Op::write, Op::fsync, Op::rename, Op::mmap, Op::ftruncate, Op::read}) {
    for (int nth = 1; nth <= 8; ++nth) {
      ops.failNth(op, nth);
      try {
        openQuietly(dir.path(), 1024)->close();
      } catch (const IOError&) {
      }
      ops.clear();
      ASSERT_EQ(snapshot(dir.path()), before) << int(op) << " " << nth;
    }
  }
  auto t = openQuietly(dir.path(), 1024);
  EXPECT_EQ(t->scanAll().size(), 50u);
  EXPECT_EQ(t->get("k19").second, "119");
}

TEST(LSMReopen, OpenReplaysOnlyRecordsAfterTheLastFlush) {
  TempDir dir;
  {
    auto t = openQuietly(dir.path(), 1 << 20);
    for (int i = 0; i < 100; ++i) t->put("a" + std::to_string(i), "x");
    {
      std::lock_guard<std::mutex> g(t->treeLock());
      t->flushUnsafe();
    }
    for (int i = 0; i < 5; ++i) t->put("b" + std::to_string(i), "y");
  }
  auto t = openQuietly(dir.path(), 1 << 20);
  EXPECT_EQ(t->sstableIds(), (std::vector<int64_t>{1}));
  EXPECT_EQ(t->memtableLen(), 5u);
  EXPECT_EQ(t->scanAll().size(), 105u);
}

// A flush mark covers exactly the records before its offset; a plain commit
// record (as older stores wrote after every flush) covers nothing.
TEST(LSMReopen, FlushMarkCoversTheRecordsBeforeItsOffset) {
  const std::string header("\x4d\x4c\x45\x56\x01\x00\x00\x00", 8);
  const std::string a = walRecord(1, 1, "a", "1"), b = walRecord(1, 2, "b", "2");
  std::string mark;
  putU64(mark, uint64_t(header.size() + a.size()));
  struct Case {
    const char* name;
    std::string log;
    std::vector<std::string> replayed;
  } cases[] = {
      {"mark after a", header + a + b + walRecord(4, 3, "", mark) + walRecord(1, 4, "c", "3"),
       {"b", "c"}},
      {"plain commit", header + a + b + walRecord(4, 3, "", "") + walRecord(1, 4, "c", "3"),
       {"a", "b", "c"}},
      {"mark past itself", header + a + [] {
         std::string far;
         putU64(far, 1000);
         return walRecord(4, 3, "", far);
       }() + b, {"b"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::create_directories(dir / "wal");
    writeFile(dir / "wal/wal.log", c.log);
    auto t = openQuietly(dir.path(), 1 << 20);
    std::vector<std::string> keys;
    for (const auto& e : t->scanMemTable()) keys.push_back(e.key);
    EXPECT_EQ(keys, c.replayed) << c.name;
  }
}

}  // namespace
}  // namespace velmora
