// Atomic batch writes: one log record per batch, so a replay applies a batch
// whole or not at all, and a batch lands in one memtable whatever its size.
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

// Collecting into a map makes comparisons independent of the order in which scanAll returns its
// pairs.
std::map<std::string, std::string> contents(LSMTree& t) {
  auto all = t.scanAll();
  return {all.begin(), all.end()};
}

TEST(LSMBatch, AppliesInOrderAndSurvivesReopen) {
  TempDir dir;
  // The order of operations decides the result: a is put and then deleted, b ends as 3, and old
  // loses a value written before the batch. The empty value of c is a real value, distinct from
  // the nullopt that marks a delete.
  const WriteBatch ops = {{"a", "1"}, {"b", "2"}, {"a", std::nullopt}, {"c", ""}, {"b", "3"},
                          {"old", std::nullopt}};
  const std::map<std::string, std::string> want = {{"b", "3"}, {"c", ""}};
  {
    // Leaving this scope drops the store without close, so the next open has to rebuild the
    // contents from the log.
    auto t = openQuietly(dir.path(), 1 << 20);
    t->put("old", "x");
    t->writeBatch(ops);
    t->writeBatch({});
    EXPECT_EQ(contents(*t), want);
  }
  auto t = openQuietly(dir.path(), 1 << 20);  // replayed from the log
  EXPECT_EQ(contents(*t), want);
  t->close();
  EXPECT_EQ(contents(*openQuietly(dir.path(), 1 << 20)), want);  // from the table
}

TEST(LSMBatch, TornBatchAppliesWholeOrNotAtAll) {
  TempDir src;
  {
    auto t = openQuietly(src.path(), 1 << 20);
    t->put("before", "0");
    t->writeBatch({{"x", "1"}, {"before", std::nullopt}, {"y", "22"}});
  }
  const std::string log = readFile(src / "wal/wal.log");
  // Skips the log header and the record of the first put, which takes 17 bytes besides the six of
  // "before" and the one of "0". The cuts thus start with no byte of the batch present.
  const size_t batchStart = size_t(kWalHeaderSize) + 17 + 6 + 1;
  const std::map<std::string, std::string> none = {{"before", "0"}}, all = {{"x", "1"}, {"y", "22"}};
  for (size_t cut = batchStart; cut <= log.size(); ++cut) {
    TempDir dir;
    fs::create_directories(dir / "wal");
    writeFile(dir / "wal/wal.log", log.substr(0, cut));
    auto t = openQuietly(dir.path(), 1 << 20);
    // The batch also deletes "before", so a partly applied batch would match neither map. Only the
    // uncut log may show the new state.
    EXPECT_EQ(contents(*t), cut == log.size() ? all : none) << "cut at " << cut;
  }
}

TEST(LSMBatch, BatchLargerThanTheBudgetStaysInOneMemtable) {
  TempDir dir;
  WriteBatch ops;
  std::map<std::string, std::string> want;
  for (int i = 0; i < 200; ++i) {
    // The values alone come to 20000 bytes, far above the budget of 4096.
    ops.emplace_back("k" + std::to_string(i), std::string(100, char('a' + i % 26)));
    want["k" + std::to_string(i)] = *ops.back().second;
  }
  {
    auto t = openQuietly(dir.path(), 4096);
    t->put("first", "f");
    t->writeBatch(ops);
    EXPECT_EQ(t->memtableLen(), 200u);  // the active memtable was frozen first
    EXPECT_EQ(t->immutableLen(), 1u);
    t->put("after", "z");  // freezes the oversized memtable
    EXPECT_EQ(t->memtableLen(), 1u);
  }
  want["first"] = "f";
  want["after"] = "z";
  auto t = openQuietly(dir.path(), 4096);
  EXPECT_EQ(contents(*t), want);
}

TEST(LSMBatch, FailedLogWriteFailsTheBatchAndChangesNothing) {
  TempDir dir;
  FaultyFileOps ops;
  {
    ScopedFileOps scope(&ops);
    auto t = openQuietly(dir.path(), 1 << 20);
    t->put("a", "1");
    // Armed after the first put, so the failure hits the batch's own log write. The delete of a
    // and the put of b must both be absent, now and after the reopen.
    ops.failNth(FaultyFileOps::Op::write, 1);
    EXPECT_THROW(t->writeBatch({{"a", std::nullopt}, {"b", "2"}}), IOError);
    EXPECT_EQ(contents(*t), (std::map<std::string, std::string>{{"a", "1"}}));
  }
  auto t = openQuietly(dir.path(), 1 << 20);
  EXPECT_EQ(contents(*t), (std::map<std::string, std::string>{{"a", "1"}}));
}

TEST(LSMBatch, RecordEncodingRoundTripsAndRefusesDamage) {
  // Covers an empty key, an empty value beside a delete, and a key with a zero byte, whose
  // explicit length keeps the literal from ending there.
  const WriteBatch ops = {{"k", "v"}, {"", std::nullopt}, {std::string("\0\xff", 2), ""}};
  const std::string bytes = encodeWalBatch(ops);
  EXPECT_EQ(decodeWalBatch(bytes, "f"), ops);
  EXPECT_TRUE(decodeWalBatch("", "f").empty());
  std::string badKind = bytes;
  badKind[0] = 3;
  std::string deleteWithValue = encodeWalBatch({{"k", std::nullopt}});
  // Together with the appended x, this turns the delete into one that claims a one-byte value,
  // which decoding must refuse.
  deleteWithValue[6] = 1;
  deleteWithValue += "x";
  for (const std::string& bad : {bytes.substr(0, bytes.size() - 1), badKind, deleteWithValue}) {
    EXPECT_THROW(decodeWalBatch(bad, "f"), ValueError);
  }
}

}  // namespace
}  // namespace velmora
