#include "velmoradb/storage/sstable.h"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cerrno>

#include "velmoradb/core/errors.h"
#include "velmoradb/storage/crc32.h"
#include "velmoradb/storage/fileops.h"

namespace velmora {

namespace {

constexpr int64_t kFourGiB = int64_t(1) << 32;

// "Cannot mmap SSTable: <path>", with the system's reason when one failed
// (an empty file is not mapped at all).
std::string mmapFailure(const MmapFile& m, const std::string& path) {
  std::string msg = "Cannot mmap SSTable: " + path;
  return m.error != 0 ? msg + ": " + errnoText(m.error) : msg;
}

// The filter is sized for the table's own entry count (with a floor for small
// tables); a reader takes the size from the stored filter, so tables written
// with another sizing read as they always did.
int64_t bloomItems(int64_t count) { return std::max<int64_t>(count, 1000); }

// Streams a file through a buffer while keeping a running checksum, which is
// computed over whole spans of the buffer rather than field by field.
class SectionWriter {
 public:
  // fileBytes, the size of the whole file, bounds the buffer: small tables
  // are common and need no 1 MiB each.
  SectionWriter(int fd, const std::string& path, int64_t fileBytes) : fd_(fd), path_(path) {
    buf_.reserve(size_t(std::min<int64_t>(fileBytes, int64_t(kChunk) + 64)));
  }
  void put(const void* data, size_t n) {
    buf_.append(static_cast<const char*>(data), n);
    if (buf_.size() >= kChunk) flush();
  }
  void putU32(uint32_t v) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
    put(b, 4);
  }
  void putU64(uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
    put(b, 8);
  }
  uint32_t takeCrc() {
    absorb();
    uint32_t c = crc_;
    crc_ = 0;
    return c;
  }
  void flush() {
    absorb();
    writeAll(fd_, buf_.data(), buf_.size(), "Cannot write SSTable file", path_);
    buf_.clear();
    crcFrom_ = 0;
  }

 private:
  void absorb() {
    crc_ = crc32Extend(crc_, buf_.data() + crcFrom_, int64_t(buf_.size() - crcFrom_));
    crcFrom_ = buf_.size();
  }
  static constexpr size_t kChunk = 1 << 20;
  int fd_;
  const std::string& path_;
  std::string buf_;
  size_t crcFrom_ = 0;
  uint32_t crc_ = 0;
};

void buildIndex(SSTable& t, const std::vector<int64_t>& offsets) {
  std::string_view bytes = t.mmap->bytes();
  t.index.reserve(offsets.size());
  for (int64_t off : offsets) {
    uint32_t keyLen = readUint32(*t.mmap, off);
    t.index.push_back({bytes.substr(size_t(off) + 4, keyLen), off});
  }
}

}  // namespace

SSTable writeSSTableViews(const std::vector<EntryView>& entries, const std::string& path, int64_t level) {
  if (entries.size() > 0xFFFFFFFFull) throw ValueError("SSTable entry count exceeds uint32 limit");
  // Every offset is known before the first byte is written, so the header is
  // written once with its final values and a table that could not be read
  // back (footer at 4 GiB or beyond) is refused before anything exists.
  BloomFilter bloom = newBloomFilter(bloomItems(int64_t(entries.size())), 0.01);
  int64_t dataBytes = 0, indexBytes = 0;
  for (const auto& e : entries) {
    if (e.key.size() >= size_t(kFourGiB)) throw ValueError("SSTable key length exceeds uint32 limit");
    if (e.value.size() >= size_t(kFourGiB)) {
      throw ValueError("SSTable value length exceeds uint32 limit");
    }
    dataBytes += kSSTableRecordFixed + int64_t(e.key.size() + e.value.size());
    indexBytes += kSSTableIndexEntryFixed + int64_t(e.key.size());
    add(bloom, e.key);
  }
  std::string filter = serialize(bloom);
  int64_t indexOffset = kSSTableHeaderV3 + dataBytes;
  int64_t bloomOffset = indexOffset + indexBytes;
  int64_t footerOffset = bloomOffset + 4 + int64_t(filter.size());
  if (footerOffset >= kFourGiB) {
    throw ValueError("SSTable too large: footer would start at or beyond 4 GiB: " + path);
  }

  std::string tmp = path + ".tmp";
  int fd = fileOps().open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw IOError("Cannot create SSTable file: " + path + ": " + errnoText(errno));
  std::vector<int64_t> offsets;
  try {
    SectionWriter w(fd, tmp, footerOffset + kSSTableFooterSize);
    w.putU32(kSSTableMagic);
    w.putU32(kSSTableVersion);
    w.putU32(uint32_t(entries.size()));
    w.putU32(uint32_t(level));
    w.putU64(uint64_t(indexOffset));
    w.putU64(uint64_t(bloomOffset));
    w.putU32(uint32_t(footerOffset));
    w.takeCrc();
    // The data checksum starts at byte 36: the high half of footerOffset (0).
    w.putU32(0);
    offsets.reserve(entries.size());
    int64_t pos = kSSTableHeaderV3;
    for (const auto& e : entries) {
      offsets.push_back(pos);
      w.putU32(uint32_t(e.key.size()));
      w.put(e.key.data(), e.key.size());
      w.putU32(uint32_t(e.value.size()));
      w.put(e.value.data(), e.value.size());
      w.putU64(uint64_t(e.timestamp));
      uint8_t del = e.deleted ? 1 : 0;
      w.put(&del, 1);
      pos += kSSTableRecordFixed + int64_t(e.key.size() + e.value.size());
    }
    uint32_t dataCrc = w.takeCrc();
    for (size_t i = 0; i < entries.size(); ++i) {
      w.putU32(uint32_t(entries[i].key.size()));
      w.put(entries[i].key.data(), entries[i].key.size());
      w.putU64(uint64_t(offsets[i]));
    }
    uint32_t indexCrc = w.takeCrc();
    w.putU32(uint32_t(filter.size()));
    w.put(filter.data(), filter.size());
    uint32_t bloomCrc = w.takeCrc();
    w.putU32(dataCrc);
    w.putU32(indexCrc);
    w.putU32(bloomCrc);
    w.putU32(0);
    w.flush();
    syncFd(fd, "SSTable fsync failed", tmp);
  } catch (...) {
    fileOps().close(fd);
    fileOps().unlink(tmp);
    throw;
  }
  if (fileOps().close(fd) != 0) {
    fileOps().unlink(tmp);
    throw IOError("Cannot write SSTable file: " + tmp + ": " + errnoText(errno));
  }
  if (fileOps().rename(tmp, path) != 0) {
    int err = errno;
    fileOps().unlink(tmp);
    throw IOError("Cannot rename SSTable into place: " + path + ": " + errnoText(err));
  }
  try {
    syncDir(parentDir(path));
  } catch (...) {
    fileOps().unlink(path);
    throw;
  }

  SSTable t;
  t.path = path;
  t.mmap = openMmap(path);
  if (!t.isOpen()) {
    fileOps().unlink(path);
    throw IOError(mmapFailure(*t.mmap, path));
  }
  buildIndex(t, offsets);
  t.bloom = std::move(bloom);
  t.level = level;
  if (!entries.empty()) {
    t.minKey = std::string(entries.front().key);
    t.maxKey = std::string(entries.back().key);
  }
  t.entryCount = int64_t(entries.size());
  t.version = 3;
  t.prepareSearch();
  // The writer knows which records are tombstones; every record reads back.
  std::call_once(t.dead->known, [&entries, &t] {
    DeadRecords& d = *t.dead;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (!entries[i].deleted) continue;
      if (d.bits.empty()) d.bits.assign((entries.size() + 63) / 64, 0);
      d.bits[i >> 6] |= uint64_t(1) << (i & 63);
      ++d.count;
    }
  });
  return t;
}

namespace {

// Offsets of 2^63 or more lie beyond every file.
int64_t clampOffset(uint64_t v) { return v >= (uint64_t(1) << 63) ? -1 : int64_t(v); }

// A loading table between its header checks and its checksum comparison, so
// that the checksums of many tables can be computed in one batch.
struct PendingLoad {
  SSTable t;
  uint32_t count = 0;
  int64_t indexOffset = 0;
  int64_t bloomOffset = 0;
  bool rangeBad = false;          // a checked range runs past the end of the file
  std::vector<CrcJob> jobs;       // the non-empty checked ranges
  std::vector<uint32_t> expected;  // stored checksum of each job
};

// Maps the file and reads its header; raises for the errors found so far.
void beginLoad(PendingLoad& p, const std::string& path) {
  SSTable& t = p.t;
  t.path = path;
  try {
    t.mmap = openMmap(path);
  } catch (const IOError& e) {
    if (fileSizeOf(path) < 0 && errno == ENOENT) throw;
    throw SSTableUnavailable(e.what());
  }
  if (!t.isOpen()) {
    std::string msg = mmapFailure(*t.mmap, path);
    if (fileSizeOf(path) != 0) throw SSTableUnavailable(msg);
    throw IOError(msg);
  }
  const MmapFile& m = *t.mmap;
  const int64_t size = m.fileSize;
  if (readUint32(m, 0) != kSSTableMagic) throw ValueError("Invalid SSTable magic");
  uint32_t version = readUint32(m, 4);
  if (version < 1 || version > 3) {
    throw ValueError("Unsupported SSTable version " + std::to_string(version));
  }
  t.version = int32_t(version);
  p.count = readUint32(m, 8);
  if (version == 1) {
    t.level = 0;
    p.indexOffset = clampOffset(readUint64(m, 12));
    p.bloomOffset = clampOffset(readUint64(m, 20));
  } else {
    t.level = readUint32(m, 12);
    p.indexOffset = clampOffset(readUint64(m, 16));
    p.bloomOffset = clampOffset(readUint64(m, 24));
  }
  if (version != 3) return;
  int64_t footerOffset = clampOffset(readUint64(m, 32));
  if (footerOffset < 0 || footerOffset > size - kSSTableFooterSize) {
    throw ValueError("SSTable footer extends past EOF: " + path);
  }
  // An offset of 2^63 or more lies beyond the end of the file.
  const int64_t beyond = size + 1;
  const int64_t bounds[3][2] = {
      {36, p.indexOffset < 0 ? beyond : p.indexOffset},
      {p.indexOffset < 0 ? beyond : p.indexOffset, p.bloomOffset < 0 ? beyond : p.bloomOffset},
      {p.bloomOffset < 0 ? beyond : p.bloomOffset, footerOffset}};
  for (int i = 0; i < 3; ++i) {
    uint32_t stored = readUint32(m, footerOffset + 4 * i);
    int64_t from = bounds[i][0], to = bounds[i][1];
    if (to <= from) {
      if (stored != 0) p.rangeBad = true;  // an empty range has the checksum 0
    } else if (to > size) {
      p.rangeBad = true;
    } else {
      p.jobs.push_back(CrcJob{m.bytes().data() + from, to - from, 0});
      p.expected.push_back(stored);
    }
  }
}

// Compares the checksums computed for p.jobs, then reads the index and filter.
void finishLoad(PendingLoad& p) {
  SSTable& t = p.t;
  const MmapFile& m = *t.mmap;
  const int64_t size = m.fileSize;
  const std::string& path = t.path;
  bool ok = !p.rangeBad;
  for (size_t i = 0; ok && i < p.jobs.size(); ++i) ok = p.jobs[i].crc == p.expected[i];
  if (!ok) throw ValueError("SSTable CRC check failed: " + path);
  const uint32_t count = p.count;
  const int64_t indexOffset = p.indexOffset, bloomOffset = p.bloomOffset;
  // The stored count drives allocation only when the index bytes it claims exist.
  int64_t regionEnd = std::min<int64_t>(bloomOffset < 0 ? size : bloomOffset, size);
  int64_t avail = indexOffset < 0 ? 0 : std::max<int64_t>(0, regionEnd - indexOffset);
  if (int64_t(count) * kSSTableIndexEntryFixed > avail) {
    throw ValueError("SSTable entry count exceeds its index region: " + path);
  }

  t.index.reserve(count);
  int64_t pos = indexOffset;
  bool sorted = true;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t keyLen = readUint32(m, pos);
    std::string_view key = viewString(m, pos + 4, keyLen);
    int64_t off = clampOffset(readUint64(m, pos + 4 + int64_t(keyLen)));
    if (!t.index.empty() && !(t.index.back().key < key)) sorted = false;
    t.index.push_back({key, off});
    pos = std::min<int64_t>(pos + kSSTableIndexEntryFixed + keyLen, size);
  }
  if (!sorted) {
    std::stable_sort(t.index.begin(), t.index.end(),
                     [](const auto& a, const auto& b) { return a.key < b.key; });
    // A key that comes twice keeps its later offset.
    std::vector<SSTableIndexEntry> unique;
    unique.reserve(t.index.size());
    for (const auto& e : t.index) {
      if (!unique.empty() && unique.back().key == e.key) {
        unique.back() = e;
      } else {
        unique.push_back(e);
      }
    }
    t.index = std::move(unique);
  }
  if (!t.index.empty()) {
    t.minKey = std::string(t.index.front().key);
    t.maxKey = std::string(t.index.back().key);
  }
  t.entryCount = count;
  t.prepareSearch();

  bool loaded = false;
  uint32_t filterLen = readUint32(m, bloomOffset);
  if (filterLen >= 8 && bloomOffset >= 0 && bloomOffset + 4 + int64_t(filterLen) <= size) {
    std::string_view bytes = viewString(m, bloomOffset + 4, filterLen);
    // An absurd hash count would cost time on every lookup: rebuild instead.
    uint32_t hashCount = uint32_t(uint8_t(bytes[4])) << 24 | uint32_t(uint8_t(bytes[5])) << 16 |
                         uint32_t(uint8_t(bytes[6])) << 8 | uint32_t(uint8_t(bytes[7]));
    if (hashCount <= 64) {
      deserialize(bytes, t.bloom);
      loaded = true;
    }
  }
  if (!loaded) {
    t.bloom = newBloomFilter(bloomItems(count), 0.01);
    for (const auto& e : t.index) add(t.bloom, e.key);
  }
}

}  // namespace

namespace {

// Eight bytes of key from position from, big-endian, zero-padded. Between
// keys that agree before from, differing heads order the keys as the bytes
// do (a key that ends reads as zeros, and a proper prefix sorts first).
uint64_t keyHead(std::string_view key, size_t from) {
  uint64_t h = 0;
  for (size_t i = 0; i < 8; ++i) {
    h <<= 8;
    if (from + i < key.size()) h |= uint8_t(key[from + i]);
  }
  return h;
}

}  // namespace

void SSTable::prepareSearch() {
  size_t n = std::min(minKey.size(), maxKey.size());
  size_t shared = 0;
  while (shared < n && minKey[shared] == maxKey[shared]) ++shared;
  // Sorted keys between minKey and maxKey share the prefix those two share.
  sharedPrefix = shared;
  for (SSTableIndexEntry& e : index) e.head = keyHead(e.key, shared);
  searchReady = true;
}

size_t SSTable::lowerBound(std::string_view key) const {
  if (!searchReady || index.empty() || key.size() < sharedPrefix ||
      key.compare(0, sharedPrefix, std::string_view(minKey).substr(0, sharedPrefix)) != 0) {
    auto it = std::lower_bound(index.begin(), index.end(), key,
                               [](const SSTableIndexEntry& e, std::string_view k) { return e.key < k; });
    return size_t(it - index.begin());
  }
  const uint64_t h = keyHead(key, sharedPrefix);
  auto it = std::lower_bound(index.begin(), index.end(), key,
                             [h](const SSTableIndexEntry& e, std::string_view k) {
                               return e.head != h ? e.head < h : e.key < k;
                             });
  return size_t(it - index.begin());
}

SSTable writeSSTable(const std::vector<Entry>& entries, const std::string& path, int64_t level) {
  std::vector<EntryView> refs;
  refs.reserve(entries.size());
  for (const auto& e : entries) refs.push_back({e.key, e.value, e.timestamp, e.deleted});
  return writeSSTableViews(refs, path, level);
}

SSTable writeSSTable(const MemTable& memtable, const std::string& path, int64_t level) {
  std::vector<EntryView> refs;
  refs.reserve(memtable.len());
  for (const auto& [k, s] : memtable.items()) refs.push_back({k, s.value, s.timestamp, s.deleted});
  return writeSSTableViews(refs, path, level);
}


SSTable loadSSTable(const std::string& path) {
  PendingLoad p;
  beginLoad(p, path);
  crc32Batch(p.jobs);
  finishLoad(p);
  return std::move(p.t);
}

std::vector<SSTableLoad> loadSSTables(const std::vector<std::string>& paths) {
  std::vector<SSTableLoad> out(paths.size());
  std::vector<PendingLoad> pending(paths.size());
  std::vector<bool> begun(paths.size(), false);
  std::vector<CrcJob> jobs;
  for (size_t i = 0; i < paths.size(); ++i) {
    try {
      beginLoad(pending[i], paths[i]);
      begun[i] = true;
      jobs.insert(jobs.end(), pending[i].jobs.begin(), pending[i].jobs.end());
    } catch (const SSTableUnavailable& e) {
      out[i].error = e.what();
      out[i].unavailable = true;
      pending[i] = PendingLoad{};
    } catch (const std::exception& e) {
      out[i].error = e.what();
      pending[i] = PendingLoad{};
    }
  }
  crc32Batch(jobs);
  size_t at = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!begun[i]) continue;
    for (auto& job : pending[i].jobs) job.crc = jobs[at++].crc;
    try {
      finishLoad(pending[i]);
      out[i].table = std::move(pending[i].t);
    } catch (const std::exception& e) {
      out[i].error = e.what();
      pending[i] = PendingLoad{};
    }
  }
  return out;
}

std::optional<EntryView> viewSSTableRecord(const SSTable& table, const SSTableIndexEntry& at) {
  if (!table.isOpen()) return std::nullopt;
  const MmapFile& m = *table.mmap;
  const int64_t s = m.fileSize;
  int64_t offset = at.offset;
  if (offset < 0 || offset > s - 4) return std::nullopt;
  uint32_t keyLen = readUint32(m, offset);
  int64_t pos = offset + 4;
  if (int64_t(keyLen) > s - pos) return std::nullopt;
  std::string_view stored = viewString(m, pos, keyLen);
  if (stored != at.key) return std::nullopt;
  pos += keyLen;
  if (pos > s - 4) return std::nullopt;
  uint32_t valueLen = readUint32(m, pos);
  pos += 4;
  if (int64_t(valueLen) + 9 > s - pos) return std::nullopt;
  EntryView e;
  e.key = stored;
  e.value = viewString(m, pos, valueLen);
  pos += valueLen;
  e.timestamp = int64_t(readUint64(m, pos));
  e.deleted = readByte(m, pos + 8) != 0;
  return e;
}

std::optional<Entry> readSSTableRecord(const SSTable& table, const SSTableIndexEntry& at) {
  std::optional<EntryView> v = viewSSTableRecord(table, at);
  if (!v) return std::nullopt;
  return Entry{std::string(v->key), std::string(v->value), v->timestamp, v->deleted};
}

std::optional<Entry> readSSTableEntry(const SSTable& table, std::string_view key) {
  // The index keys view the mapping, so a closed table is not searched at all.
  if (!table.isOpen()) return std::nullopt;
  size_t i = table.lowerBound(key);
  if (i == table.index.size() || table.index[i].key != key) return std::nullopt;
  return readSSTableRecord(table, table.index[i]);
}

size_t DeadRecords::in(size_t from, size_t to) const {
  if (count == 0 || from >= to) return 0;
  size_t n = 0;
  size_t fw = from >> 6, tw = (to - 1) >> 6;
  for (size_t w = fw; w <= tw; ++w) {
    uint64_t word = bits[w];
    if (w == fw) word &= ~uint64_t(0) << (from & 63);
    if (w == tw && (to & 63) != 0) word &= ~uint64_t(0) >> (64 - (to & 63));
    n += size_t(std::popcount(word));
  }
  return n;
}

const DeadRecords& deadRecords(const SSTable& table) {
  std::call_once(table.dead->known, [&table] {
    DeadRecords& d = *table.dead;
    const size_t n = table.index.size();
    for (size_t i = 0; i < n; ++i) {
      std::optional<EntryView> e = viewSSTableRecord(table, table.index[i]);
      if (e && !e->deleted) continue;
      if (d.bits.empty()) d.bits.assign((n + 63) / 64, 0);
      d.bits[i >> 6] |= uint64_t(1) << (i & 63);
      ++d.count;
    }
  });
  return *table.dead;
}

void close(SSTable& table) {
  if (table.mmap) close(*table.mmap);
}

}  // namespace velmora
