// Failure injection through the file-operations seam: failed writes, syncs,
// renames and mappings surface as errors and lose nothing acknowledged.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "test_util.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/storage/lsm.h"
#include "velmoradb/storage/wal.h"

namespace velmora {
namespace {

using namespace testing_util;
using Op = FaultyFileOps::Op;
namespace fs = std::filesystem;

void flush(LSMTree& t) {
  std::lock_guard<std::mutex> g(t.treeLock());
  t.flushUnsafe();
}

LSMTreePtr reopenQuietly(const std::string& dir, int64_t budget) {
  ::testing::internal::CaptureStdout();
  auto t = newLSMTree(dir, budget);
  ::testing::internal::GetCapturedStdout();
  return t;
}

// Rotations of the store; a rotated log is removed at once, the archive stays empty.
size_t rotations(LSMTree& t, const TempDir& dir) {
  EXPECT_TRUE(listWalArchive(dir / "wal").empty());
  return size_t(t.walRotations());
}

// The put that must flush the frozen memtable fails; nothing is lost or added.
TEST(LSMFaults, FailedFlushFailsThePutAndHidesNothing) {
  const std::pair<const char*, Op> cases[] = {
      {"write", Op::write}, {"fsync", Op::fsync}, {"rename", Op::rename}, {"mmap", Op::mmap}};
  for (const auto& [name, op] : cases) {
    TempDir dir;
    FaultyFileOps ops;
    {
      ScopedFileOps scope(&ops);
      auto t = newLSMTree(dir.path(), 40);
      t->put("a", "1");
      t->put("b", "2");
      t->put("c", "3");  // freezes a and b
      t->put("d", "4");
      ops.failNth(op, 1);
      EXPECT_THROW(t->put("e", "5"), IOError) << name;
      for (std::string k : {"a", "b", "c", "d"}) EXPECT_TRUE(t->get(k).first) << name << k;
      EXPECT_FALSE(t->get("e").first) << name;
      for (const auto& rec : readEntries(dir / "wal/wal.log")) EXPECT_NE(rec.key, "e") << name;
      EXPECT_FALSE(fs::exists(dir / "sstables/1.sst")) << name;
      EXPECT_FALSE(fs::exists(dir / "sstables/1.sst.tmp")) << name;
      t->put("f", "6");  // the retried flush succeeds
    }
    auto t = reopenQuietly(dir.path(), 40);
    for (std::string k : {"a", "b", "c", "d", "f"}) EXPECT_TRUE(t->get(k).first) << name << k;
    EXPECT_FALSE(t->get("e").first) << name;
  }
}

TEST(LSMFaults, FailedManifestWriteWarnsAndBlocksRotation) {
  TempDir dir;
  FaultyFileOps ops;
  {
    ScopedFileOps scope(&ops);
    auto t = newLSMTree(dir.path(), 1 << 20);
    t->setWalMaxSizeForTesting(1);  // every flush would rotate
    t->put("a", "1");
    flush(*t);
    EXPECT_EQ(rotations(*t, dir), 1u);
    t->put("b", "2");
    ops.failNth(Op::rename, 2);  // the first rename is the table's, the second the MANIFEST's
    ::testing::internal::CaptureStdout();
    flush(*t);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("[WARN] Failed to write MANIFEST: ", 0), 0u) << out;
    EXPECT_EQ(rotations(*t, dir), 1u);  // b is in an unlisted table and the live log only
    EXPECT_EQ(t->sstableIds(), (std::vector<int64_t>{1, 2}));
    EXPECT_TRUE(t->get("b").first);
  }
  // Dropped without close: the old MANIFEST lists table 1; b comes back from the log.
  {
    auto t = reopenQuietly(dir.path(), 1 << 20);
    EXPECT_EQ(t->get("a").second, "1");
    EXPECT_EQ(t->get("b").second, "2");
    EXPECT_EQ(t->nextSstId(), 3);  // 2.sst exists, so it is never overwritten
    t->setWalMaxSizeForTesting(1);
    t->put("c", "3");
    flush(*t);  // a good MANIFEST lists everything again: rotation resumes
    EXPECT_EQ(rotations(*t, dir), 1u);
  }
}

TEST(LSMFaults, FailedLogSyncSurfacesAndBlocksRotation) {
  TempDir dir;
  FaultyFileOps ops;
  ScopedFileOps scope(&ops);
  {
    auto t = newLSMTree(dir.path(), 1 << 20);
    t->put("a", "1");
    int before = ops.calls(Op::fsync);
    flush(*t);
    int perFlush = ops.calls(Op::fsync) - before;  // the log's own sync is the last one
    t->setWalMaxSizeForTesting(1);
    t->put("b", "2");
    ops.failNth(Op::fsync, perFlush);
    try {
      flush(*t);
      ADD_FAILURE() << "the failed sync must surface";
    } catch (const IOError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("WAL fsync failed: " + (dir / "wal/wal.log") + ": ", 0), 0u)
          << e.what();
    }
    EXPECT_EQ(rotations(*t, dir), 0u);
    EXPECT_TRUE(t->get("b").first);  // its table is written and listed
    t->put("c", "3");
    flush(*t);
    EXPECT_EQ(rotations(*t, dir), 1u);
  }
  auto t = reopenQuietly(dir.path(), 1 << 20);
  for (std::string k : {"a", "b", "c"}) EXPECT_TRUE(t->get(k).first) << k;
}

TEST(LSMFaults, FailedLogWriteFailsThePut) {
  TempDir dir;
  FaultyFileOps ops;
  {
    ScopedFileOps scope(&ops);
    auto t = newLSMTree(dir.path(), 1 << 20);
    t->put("a", "1");
    ops.failNth(Op::write, 1);
    EXPECT_THROW(t->put("b", "2"), IOError);
    EXPECT_FALSE(t->get("b").first);
    t->put("c", "3");
  }
  auto t = reopenQuietly(dir.path(), 1 << 20);
  EXPECT_TRUE(t->get("a").first);
  EXPECT_FALSE(t->get("b").first);
  EXPECT_TRUE(t->get("c").first);
}

TEST(LSMFaults, FailedFlushInCloseKeepsTheStoreOpen) {
  TempDir dir;
  FaultyFileOps ops;
  ScopedFileOps scope(&ops);
  auto t = newLSMTree(dir.path(), 1 << 20);
  t->put("a", "1");
  ops.failNth(Op::fsync, 1);
  EXPECT_THROW(t->close(), IOError);
  EXPECT_FALSE(t->isClosed());
  EXPECT_EQ(t->get("a").second, "1");
  t->close();
  EXPECT_TRUE(t->isClosed());
}

// A table file the system refuses to map is not damaged: the open fails rather
// than leaving the table out (the next MANIFEST would forget it for good).
TEST(LSMFaults, UnmappableTableFailsTheOpenAndLosesNothing) {
  for (bool withManifest : {true, false}) {
    TempDir dir;
    {
      auto t = newLSMTree(dir.path(), 1 << 20);
      t->put("a", "1");
      flush(*t);
      t->del("a");
      t->put("b", "2");
      t->close();
    }
    if (!withManifest) fs::remove(dir / "MANIFEST");
    FaultyFileOps ops;
    {
      ScopedFileOps scope(&ops);
      ops.failNth(Op::mmap, 1, ENOMEM);
      ::testing::internal::CaptureStdout();
      try {
        newLSMTree(dir.path(), 1 << 20);
        ADD_FAILURE() << "the open must fail";
      } catch (const IOError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot mmap SSTable: " + (dir / "sstables/1.sst") + ": " +
                                             std::strerror(ENOMEM));
      }
      ::testing::internal::GetCapturedStdout();
    }
    auto t = reopenQuietly(dir.path(), 1 << 20);
    EXPECT_FALSE(t->get("a").first) << withManifest;
    EXPECT_EQ(t->get("b").second, "2") << withManifest;
    EXPECT_EQ(t->sstableIds(), (std::vector<int64_t>{1, 2})) << withManifest;
  }
}

// A live log that cannot be opened or read fails the open: it is neither moved
// aside as foreign nor cut as torn, and the replay never stops short silently.
TEST(LSMFaults, UnreadableLogFailsTheOpenAndLosesNothing) {
  // After the directory lock (open 1) and the listing of "sstables" (open 2)
  // the log is opened to count its records, to append and to replay (3, 4, 5),
  // and read to count and replay (1, 2).
  const std::pair<Op, int> cases[] = {{Op::open, 3}, {Op::open, 5}, {Op::read, 1}, {Op::read, 2}};
  for (const auto& [op, nth] : cases) {
    TempDir dir;
    {
      auto t = newLSMTree(dir.path(), 1 << 20);
      t->put("a", "1");
      t->del("b");
    }
    const std::string log = readFile(dir / "wal/wal.log");
    FaultyFileOps ops;
    {
      ScopedFileOps scope(&ops);
      ops.failNth(op, nth);
      ::testing::internal::CaptureStdout();
      try {
        newLSMTree(dir.path(), 1 << 20);
        ADD_FAILURE() << "the open must fail " << int(op) << " " << nth;
      } catch (const IOError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot read WAL: " + (dir / "wal/wal.log") + ": ", 0),
                  0u)
            << e.what();
      }
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_EQ(readFile(dir / "wal/wal.log"), log);
    EXPECT_TRUE(listWalArchive(dir / "wal").empty());
    auto t = reopenQuietly(dir.path(), 1 << 20);
    EXPECT_EQ(t->get("a").second, "1");
    EXPECT_EQ(t->memtableLen(), 2u);
  }
}

// Without the names in "sstables" the next table id could replace an existing
// table, so a listing that fails fails the open.
TEST(LSMFaults, UnlistableTableDirectoryFailsTheOpen) {
  TempDir dir;
  {
    auto t = newLSMTree(dir.path(), 1 << 20);
    t->put("a", "1");
    t->close();
  }
  fs::remove(dir / "MANIFEST");
  const std::string table = readFile(dir / "sstables/1.sst");
  FaultyFileOps ops;
  {
    ScopedFileOps scope(&ops);
    ops.failNth(Op::open, 2, EMFILE);  // the listing is the first open after the lock's
    try {
      newLSMTree(dir.path(), 1 << 20);
      ADD_FAILURE() << "the open must fail";
    } catch (const IOError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot list SSTable directory: " + (dir / "sstables") +
                                           ": " + std::strerror(EMFILE));
    }
  }
  EXPECT_EQ(readFile(dir / "sstables/1.sst"), table);
  auto t = reopenQuietly(dir.path(), 1 << 20);
  EXPECT_EQ(t->get("a").second, "1");
  EXPECT_EQ(t->nextSstId(), 2);
}

// Every "Cannot ..." failure of the store ends with the system's reason.
TEST(LSMFaults, OperatingSystemFailuresNameTheirReason) {
  std::set<std::string> seen;
  for (auto [op, err] : {std::pair{Op::open, EACCES}, {Op::mmap, ENOMEM}, {Op::write, ENOSPC},
                         {Op::rename, EACCES}, {Op::read, EIO}}) {
    for (int nth = 1; nth <= 14; ++nth) {
      TempDir dir;
      {
        auto t = reopenQuietly(dir.path(), 1 << 20);
        t->put("a", "1");
        t->close();
      }
      FaultyFileOps ops;
      ScopedFileOps scope(&ops);
      ops.failNth(op, nth, err);
      ::testing::internal::CaptureStdout();
      try {
        auto t = newLSMTree(dir.path(), 1 << 20);
        t->put("b", "2");
        flush(*t);
        t->setWalMaxSizeForTesting(1);
        t->put("c", "3");
        flush(*t);  // rotates
      } catch (const IOError& e) {
        std::string m = e.what();
        std::string reason = std::string(": ") + std::strerror(err);
        if (m.rfind("Cannot ", 0) == 0) {
          EXPECT_TRUE(m.size() > reason.size() && m.compare(m.size() - reason.size(), reason.size(), reason) == 0)
              << m;
          seen.insert(m.substr(0, m.find(':')));
        }
      }
      std::string out = ::testing::internal::GetCapturedStdout();
      for (size_t at = out.find("Cannot "); at != std::string::npos; at = out.find("Cannot ", at + 1)) {
        std::string line = out.substr(at, out.find('\n', at) - at);
        EXPECT_NE(line.find(std::strerror(err)), std::string::npos) << line;
        seen.insert(line.substr(0, line.find(':')));
      }
    }
  }
  EXPECT_GE(seen.size(), 10u);
  std::string all;
  for (const auto& s : seen) all += s + "; ";
  EXPECT_TRUE(seen.count("Cannot open WAL")) << all;
}

// Random writes, deletes, flushes, closes and drops (a process kill leaves the
// same files) beside a std::map, with random calls of every kind failing. A
// write that raised is not in the model; the store must equal the model after
// every step, also after each reopen. Returns a description of the first
// difference, or "".
std::string runFaultModel(uint32_t seed) {
  const Op kinds[] = {Op::open, Op::write, Op::fsync, Op::rename, Op::mmap, Op::ftruncate, Op::read};
  TempDir dir;
  FaultyFileOps ops;
  ops.skipSync = true;
  ScopedFileOps scope(&ops);
  std::mt19937 rng(seed);
  const int64_t budget = 100 + seed * 100;
  std::map<std::string, std::string> model;
  LSMTreePtr t;
  auto reopen = [&] {
    t.reset();
    for (int tries = 0; !t; ++tries) {
      try {
        t = newLSMTree(dir.path(), budget);
      } catch (const IOError&) {
        if (tries == 3) throw;  // only an injected failure may stop an open
        ops.clear();
      }
    }
  };
  auto differs = [&](const std::string& when) -> std::string {
    auto all = t->scanAll();
    std::map<std::string, std::string> got(all.begin(), all.end());
    bool same = got == model;
    for (int k = 0; same && k < 30; ++k) {
      std::string key = "k" + std::to_string(k);
      auto it = model.find(key);
      same = t->get(key) == (it == model.end() ? std::pair<bool, std::string>{false, ""}
                                               : std::pair<bool, std::string>{true, it->second});
    }
    if (same) return "";
    std::string d = when + ":";
    for (const auto& [k, v] : model) {
      auto it = got.find(k);
      if (it == got.end() || it->second != v) d += " " + k + " lost";
    }
    for (const auto& [k, v] : got) {
      if (!model.count(k)) d += " " + k + " came back";
    }
    return d + (got == model ? " get differs from the scan" : "");
  };
  try {
    reopen();
    for (int step = 0; step < 800; ++step) {
      if (rng() % 12 == 0) ops.failNth(kinds[rng() % 7], 1 + int(rng() % 4), rng() % 2 ? EIO : ENOSPC);
      std::string key = "k" + std::to_string(rng() % 30);
      int what = int(rng() % 100);
      try {
        if (what < 70) {
          std::string v = std::to_string(step) + std::string(rng() % 40, 'x');
          t->put(key, v);
          model[key] = v;
        } else if (what < 90) {
          t->del(key);
          model.erase(key);
        } else if (what < 95) {
          flush(*t);
        } else {
          if (what < 97) t->close();
          reopen();
        }
      } catch (const IOError&) {
        if (what >= 95) reopen();  // a close that failed: drop the store as a crash would
      }
      ops.clear();
      std::string d = differs("step " + std::to_string(step));
      if (!d.empty()) return d;
    }
    reopen();
    return differs("final reopen");
  } catch (const std::exception& e) {
    return std::string("unexpected error: ") + e.what();
  }
}

TEST(LSMFaults, RandomFaultsAgainstAModel) {
  setWalRotationSizeForTesting(2000);
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    ::testing::internal::CaptureStdout();
    std::string d = runFaultModel(seed);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(d, "") << "seed " << seed;
  }
  setWalRotationSizeForTesting(0);
}

}  // namespace
}  // namespace velmora
