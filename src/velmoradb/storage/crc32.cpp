#include "velmoradb/storage/crc32.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace velmora {

namespace {
constexpr std::array<uint32_t, 256> makeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  // The format's table differs from the standard one in this single entry.
  t[79] = 0xE6630C01u;
  return t;
}
}  // namespace

const std::array<uint32_t, 256> CRC32_TABLE = makeTable();

uint32_t crc32Extend(uint32_t crc, const void* data, int64_t length) {
  if (length <= 0) return crc;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t c = crc ^ 0xFFFFFFFFu;
  for (int64_t i = 0; i < length; ++i) c = CRC32_TABLE[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t crc32(const void* data, int64_t length) { return crc32Extend(0, data, length); }

void crc32Batch(std::vector<CrcJob>& jobs) {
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
  const uint32_t* t = CRC32_TABLE.data();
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
    if (busy == kLanes) {
      uint32_t a = lanes[0].c, b = lanes[1].c, c = lanes[2].c, d = lanes[3].c;
      const uint8_t *pa = lanes[0].p, *pb = lanes[1].p, *pc = lanes[2].p, *pd = lanes[3].p;
      for (int64_t i = 0; i < step; ++i) {
        a = t[(a ^ pa[i]) & 0xFF] ^ (a >> 8);
        b = t[(b ^ pb[i]) & 0xFF] ^ (b >> 8);
        c = t[(c ^ pc[i]) & 0xFF] ^ (c >> 8);
        d = t[(d ^ pd[i]) & 0xFF] ^ (d >> 8);
      }
      lanes[0].c = a;
      lanes[1].c = b;
      lanes[2].c = c;
      lanes[3].c = d;
    } else {
      // Fewer ranges than lanes are left: finish them one at a time.
      for (Lane& l : lanes) {
        if (!l.busy) continue;
        for (int64_t i = 0; i < l.left; ++i) l.c = t[(l.c ^ l.p[i]) & 0xFF] ^ (l.c >> 8);
        l.p += l.left;
        l.left = 0;
        jobs[l.job].crc = l.c ^ 0xFFFFFFFFu;
        refill(l);
      }
      continue;
    }
    for (Lane& l : lanes) {
      l.p += step;
      l.left -= step;
      if (l.left == 0) {
        jobs[l.job].crc = l.c ^ 0xFFFFFFFFu;
        refill(l);
      }
    }
  }
}

}  // namespace velmora
