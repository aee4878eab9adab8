// SSTable files: the immutable, key-ordered file of one flushed memtable, with
// its key index, bloom filter and (version 3) a footer of CRC-32 checksums.
// Version 3 is written; versions 1 to 3 are read. Layout: docs/storage-formats.md.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmoradb/core/errors.h"
#include "velmoradb/storage/bloom.h"
#include "velmoradb/storage/memtable.h"
#include "velmoradb/storage/mmap.h"

namespace velmora {

constexpr uint32_t kSSTableMagic = 0x53535442;
constexpr uint32_t kSSTableVersion = 3;
constexpr int64_t kSSTableHeaderV1 = 28;
constexpr int64_t kSSTableHeaderV2 = 32;
constexpr int64_t kSSTableHeaderV3 = 40;
constexpr int64_t kSSTableFooterSize = 16;
constexpr int64_t kSSTableIndexEntryFixed = 12;  // keyLen + record offset
constexpr int64_t kSSTableRecordFixed = 17;      // keyLen + valueLen + timestamp + deleted

// One key of the index and the file offset of its record. The key views the
// mapped file, so it is valid only while the table's mapping is open.
struct SSTableIndexEntry {
  std::string_view key;
  int64_t offset = 0;  // negative: an offset beyond any file
  // The key's eight bytes after the prefix every key of its table shares,
  // big-endian, zero-padded (see SSTable::prepareSearch).
  uint64_t head = 0;
};

// The index positions of a table whose record no scan shows: a tombstone, or
// a record that cannot be read back whole. One bit per position, so that a
// count of live keys reads no record. The writer knows them; for a loaded
// table they are worked out on first use (once, safe from several threads).
struct DeadRecords {
  std::once_flag known;
  std::vector<uint64_t> bits;  // empty when every record is live
  size_t count = 0;

  bool at(size_t pos) const { return !bits.empty() && (bits[pos >> 6] >> (pos & 63) & 1); }
  // Dead positions in [from, to).
  size_t in(size_t from, size_t to) const;
};

// A plain value; copies share the mapping and the dead-record map. Never
// changes after it is returned (the dead-record map is filled once), so reads
// may run in parallel; closing the mapping must not overlap them.
struct SSTable {
  int64_t id = -1;
  std::string path;
  std::vector<SSTableIndexEntry> index;  // ascending by key, each key once
  BloomFilter bloom;
  int64_t level = 0;
  std::string minKey;
  std::string maxKey;
  int64_t entryCount = 0;
  int32_t version = 3;
  MmapFilePtr mmap;
  std::shared_ptr<DeadRecords> dead = std::make_shared<DeadRecords>();

  // Length of the prefix every index key shares, once prepareSearch ran.
  size_t sharedPrefix = 0;
  bool searchReady = false;

  bool isOpen() const { return mmap && !mmap->regions.empty(); }
  // Position of the first index key not less than key.
  size_t lowerBound(std::string_view key) const;
  // Fills sharedPrefix and every entry's head once the index and the key
  // range are final, so that lowerBound decides most steps on the heads in
  // the index itself instead of on key bytes in the mapped file.
  void prepareSearch();
};

// A record viewed in place (in a memtable or a mapped table).
struct EntryView {
  std::string_view key;
  std::string_view value;
  int64_t timestamp = 0;
  bool deleted = false;
};

// The dead records of table (see DeadRecords), filled on first use.
const DeadRecords& deadRecords(const SSTable& table);

// Writes entries (ascending, distinct keys) as a version 3 table at path,
// through path + ".tmp" forced to disk and renamed, and returns it open. On any
// failure the partial file is removed and the error propagates.
SSTable writeSSTable(const std::vector<Entry>& entries, const std::string& path, int64_t level);
SSTable writeSSTable(const MemTable& memtable, const std::string& path, int64_t level);
SSTable writeSSTableViews(const std::vector<EntryView>& entries, const std::string& path, int64_t level);

// Raised when a table file that holds bytes cannot be queried or mapped: the
// operating system refused it (permissions, address space, descriptors), so
// the file says nothing about its contents. An empty file is damage instead.
class SSTableUnavailable : public IOError {
 public:
  using IOError::IOError;
};

// Opens the table stored at path. Raises IOError when it cannot be mapped
// (SSTableUnavailable when the file holds bytes) and ValueError for malformed
// or damaged contents.
SSTable loadSSTable(const std::string& path);

// Loads several tables, computing the checksums of all of them in one batch.
// Each result holds the table or the message of the error that refused it;
// unavailable marks an SSTableUnavailable error.
struct SSTableLoad {
  std::optional<SSTable> table;
  std::string error;
  bool unavailable = false;
};
std::vector<SSTableLoad> loadSSTables(const std::vector<std::string>& paths);

// The stored record of key (tombstones included), or nothing; never fails.
std::optional<Entry> readSSTableEntry(const SSTable& table, std::string_view key);
// The record at an index position; nothing when it cannot be read back whole.
std::optional<Entry> readSSTableRecord(const SSTable& table, const SSTableIndexEntry& at);
// As readSSTableRecord, viewing the mapping (valid while the table is open).
std::optional<EntryView> viewSSTableRecord(const SSTable& table, const SSTableIndexEntry& at);

// Merges tables (newest first) into one table at path, written as
// writeSSTable does: every key once with its newest record, a tombstone only
// where keepTombstone(key) says an older table may still hold the key. No
// file and nullopt when no record remains. ValueError "Cannot merge SSTable:
// unreadable record in <path>" when an input record cannot be read back.
std::optional<SSTable> mergeSSTables(const std::vector<const SSTable*>& newestFirst,
                                     const std::string& path,
                                     const std::function<bool(std::string_view)>& keepTombstone);

void close(SSTable& table);

}  // namespace velmora
