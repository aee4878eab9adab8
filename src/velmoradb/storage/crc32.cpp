#include "velmoradb/storage/crc32.h"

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

}  // namespace velmora
