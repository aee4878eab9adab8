// SSTable bytes: a table file loads or is refused with a VelmoraError; a
// loaded table's index is ascending and every record it points to reads back
// under its own key. Inputs that look like version 3 are loaded a second time
// with their checksums made to match, so damage behind the checksums is
// reached as well.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/storage/crc32.h"
#include "velmoradb/storage/sstable.h"

using namespace velmora;

namespace {

uint64_t readU64(const std::string& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

void putU32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// The bytes with a version 3 footer whose checksums match, or "" when the
// header's offsets do not describe such a file.
std::string resign(std::string b) {
  if (b.size() < static_cast<size_t>(kSSTableHeaderV3 + kSSTableFooterSize)) return {};
  if (b.compare(0, 4, "\x42\x54\x53\x53", 4) != 0 || b[4] != 3) return {};
  uint64_t index = readU64(b, 16), bloom = readU64(b, 24), footer = readU64(b, 32);
  if (!(36 <= index && index <= bloom && bloom <= footer && footer + 16 == b.size())) return {};
  putU32(b, footer, crc32(b.data() + 36, static_cast<int64_t>(index - 36)));
  putU32(b, footer + 4, crc32(b.data() + index, static_cast<int64_t>(bloom - index)));
  putU32(b, footer + 8, crc32(b.data() + bloom, static_cast<int64_t>(footer - bloom)));
  return b;
}

void exercise(SSTable& t) {
  for (size_t i = 0; i < t.index.size(); ++i) {
    if (i > 0) fuzz::check(t.index[i - 1].key < t.index[i].key, "index keys out of order at " + std::to_string(i));
    if (i >= 2000) continue;
    std::optional<Entry> rec = readSSTableRecord(t, t.index[i]);
    if (!rec) continue;
    fuzz::check(rec->key == t.index[i].key, "record under index key holds another key");
    std::optional<Entry> byKey = readSSTableEntry(t, rec->key);
    if (byKey) fuzz::check(*byKey == *rec, "lookup and index give different records for " + rec->key);
    t.lowerBound(rec->key);
  }
  readSSTableEntry(t, "");
  readSSTableEntry(t, "\xff\xff");
  close(t);
}

void loadOne(const std::string& path, bool batch) {
  std::optional<SSTable> t;
  if (batch) {
    std::vector<SSTableLoad> loads = loadSSTables({path});
    fuzz::check(loads.size() == 1, "batch load answered " + std::to_string(loads.size()) + " results");
    fuzz::check(loads[0].table.has_value() != !loads[0].error.empty(), "a batch load is both loaded and refused");
    t = std::move(loads[0].table);
  } else {
    try {
      t = loadSSTable(path);
    } catch (const VelmoraError&) {
    }
  }
  if (t) exercise(*t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string bytes(fuzz::asText(data, size));
  std::string path = fuzz::freshScratchDir("sstable") + "/1.sst";
  fuzz::writeFileBytes(path, bytes);
  loadOne(path, false);
  std::string signed3 = resign(bytes);
  if (!signed3.empty() && signed3 != bytes) {
    fuzz::writeFileBytes(path, signed3);
    loadOne(path, true);
  }
  return 0;
}
