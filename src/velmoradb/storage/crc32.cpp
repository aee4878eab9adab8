#include "velmoradb/storage/crc32.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <climits>
#include <cstdint>
#include <vector>

namespace velmora {

namespace {
constexpr std::array<uint32_t, 256> standardTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr uint8_t kOddIndex = 79;

constexpr std::array<uint32_t, 256> makeTable() {
  std::array<uint32_t, 256> t = standardTable();
  // The format's table differs from the standard one in this single entry.
  t[kOddIndex] = 0xE6630C01u;
  return t;
}

// Eight bytes at a time. The state is folded into the first four bytes of a
// block, after which a block is a function of its eight bytes alone. With the
// standard table that function is linear, so the state after the block and
// the eight table indexes the byte-wise walk would use are each the XOR of
// one table entry per byte. The format's table agrees with the standard one
// except at one index: a block whose walk never uses that index ends in the
// same state under both tables. A block that does use it (about one in
// thirty-two) is walked byte by byte.
struct BlockTables {
  uint32_t state[8][256];
  uint64_t indexes[8][256];  // byte k: the index of the walk's k-th step
};

BlockTables makeBlockTables() {
  constexpr std::array<uint32_t, 256> linear = standardTable();
  BlockTables b{};
  for (int j = 0; j < 8; ++j) {
    for (uint32_t v = 0; v < 256; ++v) {
      uint32_t c = 0;
      uint64_t idx = 0;
      for (int k = 0; k < 8; ++k) {
        uint32_t i = (c ^ (k == j ? v : 0)) & 0xFF;
        idx |= uint64_t(i) << (8 * k);
        c = linear[i] ^ (c >> 8);
      }
      b.state[j][v] = c;
      b.indexes[j][v] = idx;
    }
  }
  return b;
}

const BlockTables blockTables = makeBlockTables();

inline uint64_t loadLittle64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}
}  // namespace

const std::array<uint32_t, 256> CRC32_TABLE = makeTable();

namespace {

// One block of eight bytes from the running state c (before the final inversion).
inline uint32_t blockStep(uint32_t c, const uint8_t* p) {
  const BlockTables& b = blockTables;
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  uint64_t x = loadLittle64(p) ^ c;
  uint64_t idx = b.indexes[0][x & 0xFF] ^ b.indexes[1][(x >> 8) & 0xFF] ^
                 b.indexes[2][(x >> 16) & 0xFF] ^ b.indexes[3][(x >> 24) & 0xFF] ^
                 b.indexes[4][(x >> 32) & 0xFF] ^ b.indexes[5][(x >> 40) & 0xFF] ^
                 b.indexes[6][(x >> 48) & 0xFF] ^ b.indexes[7][x >> 56];
  // Nonzero when some step's index is the odd one (rarely also when not:
  // then the byte-wise walk below is merely not needed).
  uint64_t odd = idx ^ (kOnes * kOddIndex);
  if (((odd - kOnes) & ~odd & kHighs) == 0) {
    return b.state[0][x & 0xFF] ^ b.state[1][(x >> 8) & 0xFF] ^ b.state[2][(x >> 16) & 0xFF] ^
           b.state[3][(x >> 24) & 0xFF] ^ b.state[4][(x >> 32) & 0xFF] ^
           b.state[5][(x >> 40) & 0xFF] ^ b.state[6][(x >> 48) & 0xFF] ^ b.state[7][x >> 56];
  }
  const uint32_t* t = CRC32_TABLE.data();
  for (int k = 0; k < 8; ++k) c = t[(c ^ p[k]) & 0xFF] ^ (c >> 8);
  return c;
}

// length bytes from the running state c.
uint32_t walk(uint32_t c, const uint8_t* p, int64_t length) {
  for (; length >= 8; length -= 8, p += 8) c = blockStep(c, p);
  const uint32_t* t = CRC32_TABLE.data();
  for (int64_t i = 0; i < length; ++i) c = t[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c;
}

}  // namespace

uint32_t crc32Extend(uint32_t crc, const void* data, int64_t length) {
  if (length <= 0) return crc;
  return walk(crc ^ 0xFFFFFFFFu, static_cast<const uint8_t*>(data), length) ^ 0xFFFFFFFFu;
}

uint32_t crc32(const void* data, int64_t length) { return crc32Extend(0, data, length); }

void crc32Batch(std::vector<CrcJob>& jobs) {
  // Four ranges at a time, block by block in step, so that their table
  // lookups overlap instead of waiting on one another.
  constexpr int kLanes = 4;
  struct Lane {
    const uint8_t* p = nullptr;
    int64_t left = 0;
    uint32_t c = 0;
    size_t job = 0;
    bool busy = false;
  };
  Lane lanes[kLanes];
  size_t next = 0;
  auto refill = [&](Lane& l) {
    while (next < jobs.size() && jobs[next].length <= 0) jobs[next++].crc = 0;
    if (next == jobs.size()) {
      l.busy = false;
      return;
    }
    l = Lane{static_cast<const uint8_t*>(jobs[next].data), jobs[next].length, 0xFFFFFFFFu, next, true};
    ++next;
  };
  for (Lane& l : lanes) refill(l);
  for (;;) {
    int busy = 0;
    int64_t step = INT64_MAX;
    for (const Lane& l : lanes) {
      if (l.busy) {
        ++busy;
        step = std::min(step, l.left);
      }
    }
    if (busy == 0) return;
    const int64_t blocks = step / 8;
    if (busy == kLanes && blocks > 0) {
      uint32_t a = lanes[0].c, b = lanes[1].c, c = lanes[2].c, d = lanes[3].c;
      const uint8_t *pa = lanes[0].p, *pb = lanes[1].p, *pc = lanes[2].p, *pd = lanes[3].p;
      for (int64_t i = 0; i < blocks * 8; i += 8) {
        a = blockStep(a, pa + i);
        b = blockStep(b, pb + i);
        c = blockStep(c, pc + i);
        d = blockStep(d, pd + i);
      }
      lanes[0].c = a;
      lanes[1].c = b;
      lanes[2].c = c;
      lanes[3].c = d;
      for (Lane& l : lanes) {
        l.p += blocks * 8;
        l.left -= blocks * 8;
      }
    }
    // A lane with less than a block left, or every lane once fewer ranges
    // than lanes remain, is finished on its own.
    for (Lane& l : lanes) {
      if (!l.busy || (busy == kLanes && l.left >= 8)) continue;
      l.c = walk(l.c, l.p, l.left);
      jobs[l.job].crc = l.c ^ 0xFFFFFFFFu;
      refill(l);
    }
  }
}

}  // namespace velmora
