#include "velmoradb/storage/sstable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <filesystem>
#include <fstream>

#include "test_util.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/storage/crc32.h"

namespace velmora {
namespace {

using namespace testing_util;
namespace fs = std::filesystem;

std::string fromHex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

uint32_t u32At(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
         uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

std::vector<Entry> twoEntries() { return {{"a", "x", 5, false}, {"b", "", 6, true}}; }

std::string expectMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const VelmoraError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(SSTable, GoldenVersion3File) {
  TempDir dir;
  std::string path = dir / "1.sst";
  SSTable t = writeSSTable(twoEntries(), path, 0);
  std::string bytes = readFile(path);
  ASSERT_EQ(bytes.size(), 1330u);
  // Header, both records and the index, as laid out by hand.
  EXPECT_EQ(bytes.substr(0, 103),
            fromHex("425453530300000002000000000000004d000000000000006700000000000000"
                    "2205000000000000010000006101000000780500000000000000000100000062"
                    "0000000006000000000000000101000000612800000000000000010000006"
                    "23b00000000000000"));
  // Filter block: length 1207, big-endian size 9585 and 6 hashes, the two keys' bits.
  EXPECT_EQ(u32At(bytes, 103), 1207u);
  EXPECT_EQ(bytes.substr(107, 8), fromHex("0000257100000006"));
  std::vector<int> setBits;
  for (int i = 0; i < 9585; ++i) {
    if (uint8_t(bytes[115 + size_t(i / 8)]) >> (i % 8) & 1) setBits.push_back(i);
  }
  EXPECT_EQ(setBits, (std::vector<int>{218, 913, 3611, 4308, 4663, 5005, 5358, 6053, 8055, 8752,
                                       9108, 9449}));
  // Footer: checksums of the three ranges and a zero word.
  EXPECT_EQ(u32At(bytes, 1314), 0x77a8f191u);
  EXPECT_EQ(u32At(bytes, 1318), 0xd896de43u);
  EXPECT_EQ(u32At(bytes, 1322), 0xb23d0b8au);
  EXPECT_EQ(u32At(bytes, 1326), 0u);
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  EXPECT_EQ(t.id, -1);
  EXPECT_EQ(t.minKey, "a");
  EXPECT_EQ(t.maxKey, "b");
  EXPECT_EQ(t.entryCount, 2);
  auto b = readSSTableEntry(t, "b");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*b, (Entry{"b", "", 6, true}));
  EXPECT_FALSE(readSSTableEntry(t, "c").has_value());

  SSTable loaded = loadSSTable(path);
  EXPECT_EQ(loaded.version, 3);
  EXPECT_EQ(loaded.bloom, t.bloom);
  ASSERT_EQ(loaded.index.size(), 2u);
  EXPECT_EQ(loaded.index[1].key, "b");
  EXPECT_EQ(loaded.index[1].offset, 59);
  EXPECT_EQ(*readSSTableEntry(loaded, "a"), (Entry{"a", "x", 5, false}));
}

TEST(SSTable, EmptyTable) {
  TempDir dir;
  writeSSTable(std::vector<Entry>{}, dir / "e.sst", 0);
  std::string bytes = readFile(dir / "e.sst");
  ASSERT_EQ(bytes.size(), 40u + 4 + 1207 + 16);
  EXPECT_EQ(u32At(bytes, 16), 40u);
  EXPECT_EQ(u32At(bytes, 24), 40u);
  EXPECT_EQ(u32At(bytes, 1251), 0x2144df1cu);
  EXPECT_EQ(u32At(bytes, 1255), 0u);
  EXPECT_EQ(u32At(bytes, 1259), 0xe4d12513u);
  SSTable t = loadSSTable(dir / "e.sst");
  EXPECT_TRUE(t.index.empty());
  EXPECT_EQ(t.minKey, "");
  EXPECT_EQ(t.maxKey, "");
}

TEST(SSTable, EverySingleByteChangeInCheckedRangesIsDetected) {
  TempDir dir;
  std::string path = dir / "t.sst";
  writeSSTable({{"", "empty key", 1, false}, {"k1", "v1", 2, false}, {"k2", "", 3, true}}, path, 0);
  const std::string good = readFile(path);
  const size_t footer = u32At(good, 32);
  std::string p = dir / "bad.sst";
  writeFile(p, good);
  // Each byte is flipped and restored in place (no rewrite of the whole file).
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  auto poke = [&](size_t at, char c) {
    f.seekp(std::streamoff(at));
    f.put(c);
    f.flush();
  };
  for (size_t i = 36; i < footer; ++i) {
    poke(i, char(good[i] ^ 0x5A));
    // Bytes 36 to 39 are also the high half of footerOffset.
    std::string expected = i < 40 ? "SSTable footer extends past EOF: " : "SSTable CRC check failed: ";
    EXPECT_EQ(expectMessage([&] { loadSSTable(p); }), expected + p) << i;
    poke(i, good[i]);
  }
  f.close();
  // Header fields outside the checksums: a lower count or another level load.
  std::string bad = good;
  bad[8] = 2;
  bad[12] = 7;
  writeFile(p, bad);
  SSTable t = loadSSTable(p);
  EXPECT_EQ(t.entryCount, 2);
  EXPECT_EQ(t.level, 7);
  // A count larger than the index region holds is refused before any allocation.
  bad[8] = char(0xff);
  bad[9] = char(0xff);
  writeFile(p, bad);
  EXPECT_EQ(expectMessage([&] { loadSSTable(p); }),
            "SSTable entry count exceeds its index region: " + p);
}

TEST(SSTable, LoadErrors) {
  TempDir dir;
  std::string path = dir / "t.sst";
  writeSSTable(twoEntries(), path, 0);
  const std::string good = readFile(path);
  std::string p = dir / "bad.sst";
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  std::string v4 = good;
  v4[4] = 4;
  const Case cases[] = {
      {"cut by one byte", good.substr(0, good.size() - 1), "SSTable footer extends past EOF: " + p},
      {"empty file", "", "Cannot mmap SSTable: " + p},
      {"wrong magic", "XXXX" + good.substr(4), "Invalid SSTable magic"},
      {"version 4", v4, "Unsupported SSTable version 4"},
  };
  for (const auto& c : cases) {
    writeFile(p, c.bytes);
    EXPECT_EQ(expectMessage([&] { loadSSTable(p); }), c.message) << c.name;
  }
  EXPECT_THROW(loadSSTable(dir / "missing.sst"), IOError);
}

// Builds a version 1 or 2 file by hand: records, index, filter block.
std::string oldFormat(int version, const std::vector<Entry>& entries, bool withFilter,
                      std::vector<uint64_t> offsetOverride = {}) {
  int64_t header = version == 1 ? 28 : 32;
  std::string data, index;
  std::vector<uint64_t> offsets;
  for (const auto& e : entries) {
    offsets.push_back(uint64_t(header) + data.size());
    putU32(data, uint32_t(e.key.size()));
    data += e.key;
    putU32(data, uint32_t(e.value.size()));
    data += e.value;
    putU64(data, uint64_t(e.timestamp));
    data += char(e.deleted ? 1 : 0);
  }
  if (!offsetOverride.empty()) offsets = offsetOverride;
  for (size_t i = 0; i < entries.size(); ++i) {
    putU32(index, uint32_t(entries[i].key.size()));
    index += entries[i].key;
    putU64(index, offsets[i]);
  }
  std::string filter;
  if (withFilter) {
    BloomFilter f = newBloomFilter(1000, 0.01);
    for (const auto& e : entries) add(f, e.key);
    filter = serialize(f);
  }
  std::string out;
  putU32(out, 0x53535442);
  putU32(out, uint32_t(version));
  putU32(out, uint32_t(entries.size()));
  if (version == 2) putU32(out, 5);
  putU64(out, uint64_t(header) + data.size());
  putU64(out, uint64_t(header) + data.size() + index.size());
  out += data + index;
  putU32(out, uint32_t(filter.size()));
  return out + filter;
}

// The filter is sized for the entry count, with a floor of 1000 keys: tables of
// up to 1000 entries keep the 9585 positions of the golden file above, larger
// ones get about 9.6 positions per entry. A table written with a filter of ten
// times its entry count reads back with the size its header states.
TEST(SSTable, FilterSizedForTheEntryCount) {
  TempDir dir;
  struct Case {
    int entries;
    uint32_t size;
  } cases[] = {{1000, 9585}, {1001, 9594}, {2000, 19170}};
  for (const Case& c : cases) {
    std::vector<Entry> entries;
    for (int i = 0; i < c.entries; ++i) entries.push_back({"k" + std::to_string(100000 + i), "v", i, false});
    std::string p = dir / (std::to_string(c.entries) + ".sst");
    SSTable t = writeSSTable(entries, p, 0);
    std::string bytes = readFile(p);
    size_t bloomAt = size_t(u32At(bytes, 24));
    EXPECT_EQ(u32At(bytes, bloomAt), 8 + (c.size + 7) / 8) << c.entries;
    // Big-endian size, then the hash count 6.
    const std::string header = {char(c.size >> 24), char(c.size >> 16), char(c.size >> 8), char(c.size), 0, 0, 0, 6};
    EXPECT_EQ(bytes.substr(bloomAt + 4, 8), header) << c.entries;
    EXPECT_EQ(t.bloom.size, int64_t(c.size));
    EXPECT_EQ(t.bloom.hashCount, 6);
    SSTable loaded = loadSSTable(p);
    EXPECT_EQ(loaded.bloom, t.bloom);
    for (const auto& e : entries) ASSERT_TRUE(contains(loaded.bloom, e.key)) << e.key;
  }
  // The sizing of earlier writers: 2000 entries, a filter for 20000 keys.
  std::vector<Entry> entries;
  for (int i = 0; i < 2000; ++i) entries.push_back({"k" + std::to_string(100000 + i), "v", i, i % 3 == 0});
  std::string bytes = oldFormat(2, entries, true);
  bytes.resize(bytes.size() - 4 - 1207);
  BloomFilter big = newBloomFilter(20000, 0.01);
  for (const auto& e : entries) add(big, e.key);
  std::string filter = serialize(big);
  putU32(bytes, uint32_t(filter.size()));
  writeFile(dir / "old.sst", bytes + filter);
  SSTable old = loadSSTable(dir / "old.sst");
  EXPECT_EQ(old.bloom, big);
  for (const auto& e : entries) EXPECT_EQ(readSSTableEntry(old, e.key), e);
}

TEST(SSTable, OlderVersionsLoad) {
  TempDir dir;
  std::vector<Entry> entries = {{"", "e", 1, false}, {"a", "1", 2, false}, {"b", "", 3, true}};
  for (int version : {1, 2}) {
    for (bool withFilter : {true, false}) {
      std::string p = dir / "old.sst";
      writeFile(p, oldFormat(version, entries, withFilter));
      SSTable t = loadSSTable(p);
      EXPECT_EQ(t.version, version);
      EXPECT_EQ(t.level, version == 1 ? 0 : 5);
      EXPECT_EQ(t.minKey, "");
      EXPECT_EQ(t.maxKey, "b");
      for (const auto& e : entries) {
        EXPECT_TRUE(contains(t.bloom, e.key));
        EXPECT_EQ(readSSTableEntry(t, e.key), e) << version << withFilter;
      }
    }
  }
}

TEST(SSTable, DamagedRecordsReadAsNothing) {
  TempDir dir;
  std::vector<Entry> entries = {{"a", "1", 1, false}, {"b", "2", 2, false}};
  std::string p = dir / "t.sst";
  // The index entry of b points at a's record.
  writeFile(p, oldFormat(1, entries, true, {28, 28}));
  SSTable t = loadSSTable(p);
  EXPECT_TRUE(readSSTableEntry(t, "a").has_value());
  EXPECT_FALSE(readSSTableEntry(t, "b").has_value());
  // An offset beyond the file and a record cut by the end of the file.
  writeFile(p, oldFormat(1, entries, true, {uint64_t(1) << 63, 2000}));
  SSTable u = loadSSTable(p);
  EXPECT_FALSE(readSSTableEntry(u, "a").has_value());
  EXPECT_FALSE(readSSTableEntry(u, "b").has_value());
  // A record cut by the end of the file: index and filter block first, then the record.
  std::string cut;
  putU32(cut, 0x53535442);
  putU32(cut, 1);
  putU32(cut, 1);
  putU64(cut, 28);
  putU64(cut, 41);
  putU32(cut, 1);
  cut += "a";
  putU64(cut, 45);
  putU32(cut, 0);
  putU32(cut, 1);
  cut += "a";
  putU32(cut, 100);
  cut += std::string(10, 'v');
  writeFile(p, cut);
  SSTable v = loadSSTable(p);
  ASSERT_EQ(v.index.size(), 1u);
  EXPECT_TRUE(contains(v.bloom, "a"));
  EXPECT_FALSE(readSSTableEntry(v, "a").has_value());
}

TEST(SSTable, UntrustedFilterHeaders) {
  TempDir dir;
  std::vector<Entry> entries = {{"a", "1", 1, false}, {"b", "2", 2, false}};
  std::string p = dir / "t.sst";
  // A stored hash count above 64 is discarded and the filter rebuilt from the keys.
  std::string bytes = oldFormat(2, entries, true);
  size_t filterAt = bytes.size() - 1207;
  bytes[filterAt + 7] = char(200);
  writeFile(p, bytes);
  SSTable t = loadSSTable(p);
  EXPECT_EQ(t.bloom.hashCount, 6);
  EXPECT_TRUE(contains(t.bloom, "a"));
  EXPECT_TRUE(contains(t.bloom, "b"));
  // A stored size that the bytes present cannot hold is an error, not an allocation.
  bytes = oldFormat(2, entries, true);
  bytes[filterAt] = 0x7f;
  writeFile(p, bytes);
  EXPECT_THROW(loadSSTable(p), ValueError);
}

TEST(SSTable, FailedFinalMappingIsAnErrorAndRemovesTheFile) {
  TempDir dir;
  FaultyFileOps ops;
  ScopedFileOps scope(&ops);
  ops.failNth(FaultyFileOps::Op::mmap, 1);
  std::string p = dir / "t.sst";
  EXPECT_EQ(expectMessage([&] { writeSSTable(twoEntries(), p, 0); }),
            "Cannot mmap SSTable: " + p + ": " + std::strerror(EIO));
  EXPECT_FALSE(fs::exists(p));
  ops.failNth(FaultyFileOps::Op::fsync, 1);
  EXPECT_THROW(writeSSTable(twoEntries(), p, 0), IOError);
  EXPECT_FALSE(fs::exists(p));
  EXPECT_FALSE(fs::exists(p + ".tmp"));
}

TEST(SSTable, ClosedTableFindsNothing) {
  TempDir dir;
  SSTable t = writeSSTable(twoEntries(), dir / "t.sst", 0);
  SSTable copy = t;
  close(t);
  EXPECT_FALSE(readSSTableEntry(copy, "a").has_value());
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

using testing_util::TempDir;

// The index search decides on cached key heads after the prefix all keys of
// a table share; it must find what a plain search over the keys finds, for
// keys inside and outside that prefix, of every length, with zero bytes and
// proper prefixes, in a written table and in the same table loaded again.
TEST(SSTable, IndexSearchMatchesAPlainSearch) {
  TempDir dir;
  std::mt19937 rng(5);
  const std::string shared = "tbl.row:";
  std::set<std::string> keys;
  for (int i = 0; i < 600; ++i) {
    std::string k = shared;
    size_t len = rng() % 14;
    for (size_t j = 0; j < len; ++j) k += char(rng() % 3 == 0 ? 0 : "\x01\x30\x7f\x80\xff"[rng() % 5]);
    keys.insert(k);
  }
  keys.insert(shared);
  std::vector<Entry> entries;
  for (const auto& k : keys) entries.push_back({k, "v", 1, false});
  SSTable written = writeSSTable(entries, dir / "1.sst", 0);
  SSTable loaded = loadSSTable(dir / "1.sst");
  const std::vector<std::string> sorted(keys.begin(), keys.end());
  std::vector<std::string> probes = {"", "t", "tbl.row", "tbl.rox", "tbl.row:\xff\xff\xff\xff\xff\xff\xff\xff\xff",
                                     "u", std::string("tbl.row:\0", 9)};
  for (const auto& k : sorted) {
    probes.push_back(k);
    probes.push_back(k + std::string(1, '\0'));
    if (k.size() > shared.size()) probes.push_back(k.substr(0, k.size() - 1));
  }
  for (int i = 0; i < 300; ++i) {
    std::string p = shared.substr(0, rng() % (shared.size() + 1));
    for (size_t j = rng() % 12; j > 0; --j) p += char(rng() % 256);
    probes.push_back(p);
  }
  for (const SSTable* t : {&written, &loaded}) {
    ASSERT_EQ(t->index.size(), sorted.size());
    for (const auto& p : probes) {
      size_t want = size_t(std::lower_bound(sorted.begin(), sorted.end(), p) - sorted.begin());
      ASSERT_EQ(t->lowerBound(p), want) << "probe of " << p.size() << " bytes";
    }
  }
  close(written);
  close(loaded);
}

}  // namespace
}  // namespace velmora
