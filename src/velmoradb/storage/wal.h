// Write-ahead log of a store: one live file "wal.log" of records appended
// before each write reaches the memtable, rotated by size into "wal_archive".
// Also the tolerant decoder of log files and the archive listing helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class WalEntryKind : uint8_t {
  walPut = 1,
  walDelete = 2,
  walKind3 = 3,
  walCommit = 4,
  walBatch = 5,
  walBatchPart = 6
};

// The writes of one atomic batch in order: a value is a put, nullopt a delete.
using WriteBatch = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct WalEntry {
  WalEntryKind kind = WalEntryKind::walPut;
  uint64_t id = 0;
  std::string key;
  std::string value;
  bool operator==(const WalEntry&) const = default;
};

constexpr uint32_t kWalMagic = 0x56454C4D;  // "VELM" read as a big-endian number
// Version 2 adds batch part records (kind 6); a version-1 file holds none.
constexpr uint32_t kWalVersion = 2;
constexpr uint32_t kWalFirstPartVersion = 2;
constexpr int64_t kWalHeaderSize = 8;
constexpr int64_t kWalMaxSize = 67108864;  // rotation threshold, 64 MiB
constexpr int64_t kWalRotationCheckEvery = 1000;

// Test hook: a rotation threshold for logs opened afterwards (0 restores 64 MiB).
void setWalRotationSizeForTesting(int64_t bytes);

// The encoded bytes of one record.
std::string encodeWalRecord(const WalEntry& entry);

// The value of a batch record: per write a kind byte (1 put, 2 delete), keyLen
// (u32), key, valueLen (u32), value, back to back.
std::string encodeWalBatch(const WriteBatch& ops);
// The writes of a batch record's value; ValueError "Malformed WAL batch record
// in <path>" when the bytes do not divide into whole writes.
WriteBatch decodeWalBatch(std::string_view value, const std::string& path);

// A commit record whose value is 8 bytes (u64) is a flush mark: every record
// that ends at or before that offset of the same file is held by an SSTable
// that a MANIFEST on disk lists. The offset of such a mark, else -1.
int64_t flushMarkOffset(const WalEntry& entry);

// The live log of one directory. Owned by one caller at a time (the store
// serialises every use under its WAL lock); no lock of its own.
//
// Opening makes every record written afterwards reachable by a replay: a live
// file that ends in an incomplete record, or in a run of zero bytes (what a
// crash can leave at the end of a growing file), is cut after its last
// complete record (and forced to disk), and a file with a short or foreign header is moved into
// the archive before a new live file starts. replayEnd() is the offset where
// that count stopped, so counting and replay agree.
//
// Rotation writes the new live file in full (header and the records carried
// over) under "wal.log.new", forces it, moves the old file into the archive and
// renames the new one into place; an open that finds only "wal.log.new" finishes
// the rotation. After close, or after a failure that leaves no live file, every
// operation raises IOError.
class WriteAheadLog {
 public:
  // autoRotate: the size test at every 1000th record rotates at once (without
  // carried records); a store passes false and rotates itself.
  WriteAheadLog(const std::string& dir, bool syncEachWrite, bool autoRotate = true);
  ~WriteAheadLog();
  WriteAheadLog(const WriteAheadLog&) = delete;
  WriteAheadLog& operator=(const WriteAheadLog&) = delete;

  void writeEntry(const WalEntry& entry);
  void writePut(std::string_view key, std::string_view value, uint64_t id);
  void writeDelete(std::string_view key, uint64_t id);
  void writeCommit(uint64_t id);
  // A flush mark: every record before offset covered is in a listed SSTable.
  void writeFlushMark(int64_t covered, uint64_t id);
  // One record holding every write of the batch, so a replay finds all or none.
  void writeBatch(const WriteBatch& ops, uint64_t id);
  // A batch record from writes already encoded by encodeWalBatch. With last
  // false it is a part record (kind 6): a replay holds its writes back until
  // a batch record follows, which applies them together with its own. A
  // version-1 file is marked version 2 before its first part record.
  void writeBatchEncoded(std::string_view encodedOps, uint64_t id, bool last);
  // Empties the live file down to its header and forces it to disk; for use
  // only when every record it holds is in a listed SSTable.
  void reset();
  // Forces the live file to disk; raises "WAL fsync failed: <path>: <reason>".
  void sync();
  // Forces the live file to disk and closes it.
  void close();
  // True when the live file has reached maxSize (as the file system reports it).
  bool rotationDue() const;
  void maybeRotate();
  // Archives the live file (keepOld) or lets the new one replace it; carry is
  // written at the start of the new one.
  void rotate(const std::vector<WalEntry>& carry = {}, bool keepOld = true);
  // Set by every 1000th record when autoRotate is off; the owner clears it.
  bool rotationCheckPending() const { return rotationCheckPending_; }
  void clearRotationCheck() { rotationCheckPending_ = false; }

  const std::string& dir() const { return dir_; }
  const std::string& path() const { return path_; }
  int64_t entryCount() const { return entryCount_; }
  int64_t nextSeq() const { return nextSeq_; }
  int64_t maxSize() const { return maxSize_; }
  void setMaxSize(int64_t bytes) { maxSize_ = bytes; }
  int64_t replayEnd() const { return replayEnd_; }
  // The offset the next record will start at.
  int64_t logEnd() const { return fileEnd_ + int64_t(buffer_.size()); }
  // The furthest flush mark found when the file was opened (the header's end
  // when none): records before it need no replay.
  int64_t coveredEnd() const { return coveredEnd_; }
  bool isOpen() const { return fd_ >= 0; }

 private:
  void requireOpen() const;
  void append(WalEntryKind kind, uint64_t id, std::string_view key, std::string_view value);
  // Hands the buffer to the operating system. On failure the file is cut back
  // to fileEnd_ and the buffer to its first keep bytes (the records before
  // the one that failed), so nothing accepted earlier is dropped.
  void flushBuffer(size_t keep = std::string::npos);
  void openForAppend();
  // Rewrites the version field of the live file's header.
  void markVersion(uint32_t version);

  std::string dir_;
  std::string path_;
  int fd_ = -1;
  std::string buffer_;
  int64_t fileEnd_ = 0;  // bytes of the live file handed to the operating system
  int64_t entryCount_ = 0;
  bool syncEachWrite_;
  bool autoRotate_;
  bool rotationCheckPending_ = false;
  int64_t maxSize_ = kWalMaxSize;
  int64_t nextSeq_ = 1;
  int64_t replayEnd_ = 0;
  int64_t coveredEnd_ = kWalHeaderSize;
  uint32_t version_ = kWalVersion;  // of the live file's header
};

// Result of decoding a log file.
struct WalScanResult {
  bool headerOk = false;  // a full header with the log's magic
  uint32_t version = 0;   // the header's version field when headerOk
  int64_t fileSize = 0;
  int64_t endOffset = 0;  // offset right after the last record delivered
  int64_t count = 0;
  // Set when an existing file could not be opened or read: the scan stopped
  // for a reason that says nothing about the file's contents.
  std::string readError;
};

// Decodes the records of the file at path, up to limit bytes (-1: the whole
// file), calling onRecord for each. Stops quietly at a torn tail and, when
// maxId is not 0, at the first record whose id is above it. A complete record
// of a kind outside 1 to 6 (1 to 5 in a version-1 file) raises ValueError,
// except, with zeroTailIsTorn, an
// all-zero record followed only by zero bytes, which ends the scan like a torn
// tail. A missing file gives headerOk false; a failed open or read stops the
// scan with readError set.
WalScanResult scanWal(const std::string& path, uint64_t maxId, int64_t limit,
                      const std::function<void(WalEntry&&)>& onRecord,
                      bool zeroTailIsTorn = false);

// The records of a log file in file order (maxId 0: no limit).
std::vector<WalEntry> readEntries(const std::string& path, uint64_t maxId = 0);

struct WalArchiveEntry {
  int64_t seq = 0;
  std::string path;
  int64_t size = 0;
};

std::string walArchiveName(int64_t seq);
int64_t parseWalSequence(std::string_view name);
std::vector<WalArchiveEntry> listWalArchive(const std::string& dir);
int64_t nextWalSequence(const std::string& dir);

}  // namespace velmora
