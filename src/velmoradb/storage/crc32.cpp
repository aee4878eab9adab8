#include "velmoradb/storage/crc32.h"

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

namespace {
// Two bytes per step. The changed entry makes the table non-linear, so the
// usual slicing tables do not apply; this one is exact for any table: two
// byte steps from state c with x = (c ^ b0 ^ b1 << 8) & 0xFFFF give
// F[x] ^ (c >> 16), F[x] = T[(T[x & 0xFF] ^ (x >> 8)) & 0xFF] ^ (T[x & 0xFF] >> 8).
const std::vector<uint32_t>& pairTable() {
  static const std::vector<uint32_t> table = [] {
    std::vector<uint32_t> f(65536);
    for (uint32_t x = 0; x < 65536; ++x) {
      uint32_t t0 = CRC32_TABLE[x & 0xFF];
      f[x] = CRC32_TABLE[(t0 ^ (x >> 8)) & 0xFF] ^ (t0 >> 8);
    }
    return f;
  }();
  return table;
}
}  // namespace

uint32_t crc32Extend(uint32_t crc, const void* data, int64_t length) {
  if (length <= 0) return crc;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t c = crc ^ 0xFFFFFFFFu;
  int64_t i = 0;
  if (length >= 16) {
    const uint32_t* f = pairTable().data();
    for (; i + 2 <= length; i += 2) {
      c = f[(c ^ (uint32_t(p[i]) | uint32_t(p[i + 1]) << 8)) & 0xFFFF] ^ (c >> 16);
    }
  }
  for (; i < length; ++i) c = CRC32_TABLE[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t crc32(const void* data, int64_t length) { return crc32Extend(0, data, length); }

}  // namespace velmora
