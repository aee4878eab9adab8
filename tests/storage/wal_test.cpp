/*
 * Tests the write-ahead log by comparing what it leaves on disk, as raw bytes or through
 * readEntries, with records built separately by walRecord. Opening a log settles what an earlier
 * run left behind: it finishes or drops an interrupted rotation, cuts a torn tail, archives a file
 * with a damaged header, or throws on an invalid record kind. Later tests follow rotation into
 * wal_archive with its sequence numbers, then inject failed writes, fsyncs and renames to check
 * that accepted records survive and the log stays usable.
 */
#include "velmoradb/storage/wal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "test_util.h"
#include "velmoradb/core/errors.h"

namespace velmora {
namespace {

using namespace testing_util;
namespace fs = std::filesystem;

// The header the log writes (version 2), and that of older stores' logs.
const std::string kHeader("\x4d\x4c\x45\x56\x02\x00\x00\x00", 8);
const std::string kHeaderV1("\x4d\x4c\x45\x56\x01\x00\x00\x00", 8);

TEST(Wal, FreshLogAndGoldenRecords) {
  TempDir dir;
  {
    WriteAheadLog log(dir.path(), true);
    EXPECT_EQ(readFile(dir / "wal.log"), kHeader);
    EXPECT_EQ(log.entryCount(), 0);
    EXPECT_EQ(log.nextSeq(), 1);
    // The id has eight different bytes, so the file shows their order.
    log.writePut("k", "v1", 0x0102030405060708ull);
    log.writeDelete("k", 9);
    log.writeCommit(10);
    log.writePut("k", "", 11);
    log.close();
  }
  // The first record is spelled out by hand so that walRecord is not the only witness of the
  // layout: 1 kind + 8 id + 4 length + 1 key + 4 length + 2 value = 20 bytes.
  std::string expected = kHeader +
                         std::string("\x01\x08\x07\x06\x05\x04\x03\x02\x01\x01\0\0\0k\x02\0\0\0v1", 20) +
                         walRecord(2, 9, "k", "") + walRecord(4, 10, "", "") + walRecord(1, 11, "k", "");
  EXPECT_EQ(readFile(dir / "wal.log"), expected);
  // A commit has no key or value but still stores both zero lengths: 1 + 8 + 4 + 4 = 17.
  EXPECT_EQ(walRecord(4, 10, "", "").size(), 17u);
  auto entries = readEntries(dir / "wal.log");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0], (WalEntry{WalEntryKind::walPut, 0x0102030405060708ull, "k", "v1"}));
  EXPECT_EQ(entries[2].kind, WalEntryKind::walCommit);

  // Reopening counts the records and appends after them without a new header.
  WriteAheadLog again(dir.path(), true);
  EXPECT_EQ(again.entryCount(), 4);
  again.writePut("z", "1", 12);
  // Read while the log is still open: with true as the second constructor argument a record
  // reaches the file without sync or close.
  EXPECT_EQ(readFile(dir / "wal.log"), expected + walRecord(1, 12, "z", "1"));
}

TEST(Wal, EmptyExistingFileGetsHeader) {
  TempDir dir;
  writeFile(dir / "wal.log", "");
  WriteAheadLog log(dir.path(), true);
  EXPECT_EQ(readFile(dir / "wal.log"), kHeader);
}

TEST(Wal, ReadEntriesTolerance) {
  TempDir dir;
  // The records take 19, 18 and 20 bytes, so the cut at 19 + 18 below falls exactly after the
  // second. The ids are out of order on purpose: a limit of 25 stops at 30 and does not go on to
  // 20, though 20 is under the limit.
  std::string recs = walRecord(1, 10, "a", "x") + walRecord(2, 30, "b", "") + walRecord(1, 20, "c", "yy");
  struct Case {
    std::string name;
    std::string bytes;
    uint64_t maxId;
    std::vector<uint64_t> ids;
  };
  const Case cases[] = {
      {"header only", kHeader, 0, {}},
      {"seven bytes", kHeader.substr(0, 7), 0, {}},
      {"foreign magic", "XXXX" + kHeader.substr(4) + recs, 0, {}},
      {"version 1", kHeaderV1 + recs, 0, {10, 30, 20}},
      {"cut inside last record", kHeader + recs.substr(0, recs.size() - 1), 0, {10, 30}},
      {"cut after a record", kHeader + recs.substr(0, 19 + 18), 0, {10, 30}},
      {"maxId stops at first larger id", kHeader + recs, 25, {10}},
      {"maxId 0 is no limit", kHeader + recs, 0, {10, 30, 20}},
      {"key length past the end",
       kHeader + walRecord(1, 1, "a", "") + std::string("\x01\0\0\0\0\0\0\0\0\xff\xff\xff\x7f", 13),
       0,
       {1}},
      {"kind 3 is returned", kHeader + walRecord(3, 5, "q", "r"), 0, {5}},
  };
  for (const auto& c : cases) {
    writeFile(dir / "f.log", c.bytes);
    std::vector<uint64_t> ids;
    for (const auto& e : readEntries(dir / "f.log", c.maxId)) ids.push_back(e.id);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
  EXPECT_TRUE(readEntries(dir / "missing.log").empty());
  // Part records (kind 6) came with version 2.
  const std::pair<std::string, uint8_t> badKinds[] = {
      {kHeader, 0}, {kHeaderV1, 6}, {kHeader, 7}, {kHeader, 255}};
  for (const auto& [header, kind] : badKinds) {
    // A valid record comes first, so a reader that took the bad kind for a torn tail would return
    // id 1 instead of throwing.
    writeFile(dir / "f.log", header + walRecord(1, 1, "a", "") + walRecord(kind, 2, "b", ""));
    EXPECT_THROW(readEntries(dir / "f.log"), ValueError) << int(kind);
  }
}

// A cut record, or zeros where a crash left the end of the growing file
// unwritten (shorter or longer than one record), are dropped on open.
TEST(Wal, TornTailIsCutOnOpen) {
  // The first tail is 12 of a record's 21 bytes and ends inside the key length. Seventeen zeros
  // are as long as a whole record with empty key and value, so length alone cannot tell them from
  // one.
  const std::string tails[] = {walRecord(1, 3, "c", "zzz").substr(0, 12), std::string(5, '\0'),
                               std::string(17, '\0'), std::string(4096, '\0')};
  for (const std::string& tail : tails) {
    TempDir dir;
    std::string good = kHeader + walRecord(1, 1, "a", "x") + walRecord(1, 2, "b", "y");
    writeFile(dir / "wal.log", good + tail);
    ::testing::internal::CaptureStdout();
    WriteAheadLog log(dir.path(), true);
    std::string out = ::testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(out.rfind("[WARN] ", 0), 0u) << out;
    EXPECT_EQ(log.entryCount(), 2);
    // Replay ends where the whole records end: 8 + 19 + 19 = 46 bytes, whatever the tail held.
    EXPECT_EQ(log.replayEnd(), int64_t(good.size()));
    // The append has to land where the tail began; behind leftover bytes, its record would not be
    // decoded as id 4.
    log.writePut("d", "w", 4);
    std::vector<uint64_t> ids;
    for (const auto& e : readEntries(dir / "wal.log")) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 4})) << tail.size();
  }
}

TEST(Wal, DamagedHeaderIsMovedAside) {
  // A header cut short and a full-length one with the wrong magic are treated alike. The file is
  // archived whole as sequence 1, even the record after the second header, and the log starts
  // empty with 2 as its next sequence.
  for (std::string bad : {std::string("\x4d\x4c\x45", 3), std::string("NOTAWAL!") + walRecord(1, 1, "a", "")}) {
    TempDir dir;
    writeFile(dir / "wal.log", bad);
    ::testing::internal::CaptureStdout();
    WriteAheadLog log(dir.path(), true);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("[WARN] ", 0), 0u);
    EXPECT_EQ(readFile(dir / "wal.log"), kHeader);
    EXPECT_EQ(readFile(dir / "wal_archive/wal.000001.log"), bad);
    EXPECT_EQ(log.nextSeq(), 2);
  }
}

// Only a tail of zeros counts as unwritten; any other record of a bad kind,
// also one of kind 0, fails the open.
TEST(Wal, InvalidKindFailsOpen) {
  // In turn: an unknown kind, kind 0 with other fields set, zeros followed by a real record, and
  // 40 zeros ended by a single nonzero byte. None is zeros to the end, so none may be cut as a
  // torn tail.
  const std::string logs[] = {walRecord(7, 1, "a", ""), walRecord(0, 1, "a", ""),
                              std::string(17, '\0') + walRecord(1, 1, "a", ""),
                              std::string(40, '\0') + "\x01"};
  for (const std::string& body : logs) {
    TempDir dir;
    writeFile(dir / "wal.log", kHeader + body);
    EXPECT_THROW(WriteAheadLog(dir.path(), true), ValueError) << body.size();
  }
  // The tolerant decoder keeps refusing zeros as a record of kind 0.
  TempDir dir;
  writeFile(dir / "zeros.log", kHeader + std::string(17, '\0'));
  EXPECT_THROW(readEntries(dir / "zeros.log"), ValueError);
}

TEST(Wal, ParseSequence) {
  // A name that does not parse gives 0, and so does a number too large for int64_t, while a
  // negative number is returned as it is. Callers that need a real archive must therefore accept
  // only positive results.
  const std::pair<std::string, int64_t> cases[] = {
      {"wal.000007.log", 7}, {"wal.log", 0},   {"wal.abc.log", 0},
      {"wal.-3.log", -3},    {"wal.7.txt", 0}, {"wal.1234567.log", 1234567},
      {"wal..log", 0},       {"wal.99999999999999999999.log", 0},
      {"x.wal.1.log", 0},
  };
  for (const auto& [name, seq] : cases) EXPECT_EQ(parseWalSequence(name), seq) << name;
  EXPECT_EQ(walArchiveName(7), "wal.000007.log");
  // Six digits are a minimum width, so longer numbers are not cut.
  EXPECT_EQ(walArchiveName(1234567), "wal.1234567.log");
}

TEST(Wal, ArchiveListing) {
  TempDir dir;
  fs::create_directories(dir / "wal_archive/wal.000009.log");  // a directory
  writeFile(dir / "wal_archive/wal.000003.log", "abc");
  writeFile(dir / "wal_archive/wal.000010.txt", "");
  writeFile(dir / "wal_archive/wal.-2.log", "");
  writeFile(dir / "wal_archive/wal.0.log", "");
  fs::create_symlink(dir / "wal_archive/wal.000003.log", dir / "wal_archive/wal.000011.log");
  writeFile(dir / "wal_archive/wal.5.log", "");
  auto list = listWalArchive(dir.path());
  // Only regular files with a positive sequence count: the directory 9, the .txt file 10, the
  // symlink 11, and the numbers -2 and 0 are left out. The next sequence is thus 5 + 1 = 6.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].seq, 3);
  EXPECT_EQ(list[0].size, 3);
  EXPECT_EQ(list[0].path, dir / "wal_archive/wal.000003.log");
  EXPECT_EQ(list[1].seq, 5);
  EXPECT_EQ(nextWalSequence(dir.path()), 6);
  TempDir none;
  // Without an archive directory numbering starts at 1.
  EXPECT_EQ(nextWalSequence(none.path()), 1);
}

TEST(Wal, RotateMovesLiveFileAndCarriesRecords) {
  TempDir dir;
  writeFile(dir / "x", "");
  fs::create_directories(dir / "wal_archive");
  writeFile(dir / "wal_archive/wal.000006.log", "");
  WriteAheadLog log(dir.path(), true);
  EXPECT_EQ(log.nextSeq(), 7);
  log.writePut("a", "1", 1);
  std::string before = readFile(dir / "wal.log");
  // The records passed in open the new live file and count as its entries; the old file moves to
  // the archive unchanged. Calling rotate without records, as below, leaves just a header.
  log.rotate({WalEntry{WalEntryKind::walPut, 1, "a", "1"}});
  EXPECT_EQ(readFile(dir / "wal_archive/wal.000007.log"), before);
  EXPECT_EQ(readFile(dir / "wal.log"), kHeader + walRecord(1, 1, "a", "1"));
  EXPECT_EQ(log.nextSeq(), 8);
  EXPECT_EQ(log.entryCount(), 1);
  log.writePut("b", "2", 2);
  EXPECT_EQ(readEntries(dir / "wal.log").size(), 2u);
  log.rotate();
  EXPECT_EQ(readFile(dir / "wal.log"), kHeader);
  EXPECT_EQ(log.entryCount(), 0);
}

TEST(Wal, SizeTestAtEveryThousandthRecord) {
  TempDir dir;
  WriteAheadLog log(dir.path(), true);
  log.setMaxSize(100);
  // A record is 17 + 1 + 1 = 19 bytes, so the fifth already brings the file to 8 + 95 = 103, over
  // the limit of 100. Nothing rotates before the thousandth record, because the size is not tested
  // in between.
  for (int i = 0; i < 999; ++i) log.writePut("k", "v", uint64_t(i));
  EXPECT_TRUE(listWalArchive(dir.path()).empty());
  log.writePut("k", "v", 999);
  EXPECT_EQ(listWalArchive(dir.path()).size(), 1u);
  // The thousandth record was written before the rotation, so it went to the archive.
  EXPECT_EQ(readFile(dir / "wal.log"), kHeader);

  // With automatic rotation off the owner is told instead.
  TempDir other;
  WriteAheadLog manual(other.path(), true, false);
  manual.setMaxSize(100);
  for (int i = 0; i < 1000; ++i) manual.writePut("k", "v", uint64_t(i));
  // The pending flag says that a size test is owed and rotationDue makes it; the log itself has
  // moved nothing.
  EXPECT_TRUE(manual.rotationCheckPending());
  EXPECT_TRUE(manual.rotationDue());
  EXPECT_TRUE(listWalArchive(other.path()).empty());
}

TEST(Wal, ThresholdIsInclusive) {
  TempDir dir;
  WriteAheadLog log(dir.path(), true);
  // 36 bytes in all: a limit of 37 is not yet reached, and a limit of 36 is.
  int64_t size = 8 + 17 + 1 + 10;  // header and one record
  log.writePut("k", std::string(10, 'v'), 1);
  log.setMaxSize(size + 1);
  EXPECT_FALSE(log.rotationDue());
  log.setMaxSize(size);
  EXPECT_TRUE(log.rotationDue());
}

TEST(Wal, InterruptedRotationIsFinishedOnOpen) {
  TempDir dir;
  // Stopped between the two renames: only the complete new file remains.
  writeFile(dir / "wal.log.new", kHeader + walRecord(1, 5, "a", "1"));
  {
    // wal.log is missing, so the new file becomes the live log. The inner scope ends this log
    // before the next case reuses the directory.
    WriteAheadLog log(dir.path(), true);
    EXPECT_EQ(log.entryCount(), 1);
  }
  EXPECT_FALSE(fs::exists(dir / "wal.log.new"));
  // Stopped before the first rename: the new file is stale and dropped.
  writeFile(dir / "wal.log.new", kHeader + walRecord(1, 6, "b", "2"));
  // wal.log from the first case still exists, so it stays the live log.
  WriteAheadLog log(dir.path(), true);
  EXPECT_EQ(log.entryCount(), 1);
  EXPECT_FALSE(fs::exists(dir / "wal.log.new"));
}

TEST(Wal, ClosedLogRaises) {
  TempDir dir;
  WriteAheadLog log(dir.path(), true);
  log.close();
  EXPECT_THROW(log.writePut("a", "b", 1), IOError);
  EXPECT_THROW(log.sync(), IOError);
  EXPECT_THROW(log.rotate(), IOError);
  // A second close throws as well, so the owner must close a log once.
  EXPECT_THROW(log.close(), IOError);
}

TEST(Wal, FailedWriteLeavesNoPartialRecord) {
  TempDir dir;
  FaultyFileOps ops;
  WriteAheadLog log(dir.path(), true);
  log.writePut("a", "1", 1);
  {
    ScopedFileOps scope(&ops);
    // The log was opened before the scope and the plan counts from here, so the write of record 2
    // is the one that fails.
    ops.failNth(FaultyFileOps::Op::write, 1);
    EXPECT_THROW(log.writePut("b", "2", 2), IOError);
    ops.failNth(FaultyFileOps::Op::fsync, 1);
    try {
      log.sync();
      FAIL() << "sync must report the failed fsync";
    } catch (const IOError& e) {
      // The system's error text follows the path, so only the part before it is compared.
      EXPECT_EQ(std::string(e.what()).rfind("WAL fsync failed: " + (dir / "wal.log") + ": ", 0), 0u)
          << e.what();
    }
  }
  // The real operations are back. Record 3 must follow record 1 directly, with no bytes of record
  // 2 between them and no count for it.
  log.writePut("c", "3", 3);
  std::vector<uint64_t> ids;
  for (const auto& e : readEntries(dir / "wal.log")) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 3}));
  EXPECT_EQ(log.entryCount(), 2);
}

// A buffered log keeps the records it accepted when a flush fails: the failed
// record alone is dropped, and a later sync writes the others.
TEST(Wal, FailedFlushOfABufferedLogKeepsEarlierRecords) {
  TempDir dir;
  FaultyFileOps ops;
  WriteAheadLog log(dir.path(), false);
  log.writePut("a", "1", 1);
  log.writePut("b", "2", 2);
  {
    ScopedFileOps scope(&ops);
    ops.failNth(FaultyFileOps::Op::write, 1);
    // Records 1 and 2 were only buffered so far; the failed write must leave them in the buffer.
    EXPECT_THROW(log.sync(), IOError);
    ops.failNth(FaultyFileOps::Op::write, 1);
    // A value of 65536 bytes forces a write within writePut itself. Its failure drops record 3 but
    // not the two buffered before it.
    EXPECT_THROW(log.writePut("c", std::string(1 << 16, 'x'), 3), IOError);  // fills the buffer
  }
  log.sync();
  std::vector<uint64_t> ids;
  for (const auto& e : readEntries(dir / "wal.log")) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(log.entryCount(), 2);
}

TEST(Wal, FailedRotationKeepsLogUsable) {
  TempDir dir;
  FaultyFileOps ops;
  WriteAheadLog log(dir.path(), true);
  log.writePut("a", "1", 1);
  {
    ScopedFileOps scope(&ops);
    ops.failNth(FaultyFileOps::Op::rename, 1);
    // The new file is already written when the rename fails, so rotate has to remove it and go on
    // with the old wal.log, which still holds record 1.
    EXPECT_THROW(log.rotate(), IOError);
  }
  EXPECT_FALSE(fs::exists(dir / "wal.log.new"));
  log.writePut("b", "2", 2);
  EXPECT_EQ(readEntries(dir / "wal.log").size(), 2u);
}

}  // namespace
}  // namespace velmora
