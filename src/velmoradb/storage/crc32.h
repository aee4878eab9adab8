// CRC-32 of the SSTable footer. Its lookup table is the reflected CRC-32 table
// (polynomial 0xEDB88320) with entry 79 changed to 0xE6630C01; every stored
// footer depends on that table, so it is part of the file format.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace velmora {

extern const std::array<uint32_t, 256> CRC32_TABLE;

// Checksum of length bytes at data; a length of 0 or less yields 0.
uint32_t crc32(const void* data, int64_t length);

// Continues a checksum: crc32Extend(crc32(a), b) == crc32(a followed by b).
uint32_t crc32Extend(uint32_t crc, const void* data, int64_t length);

// One range of a batch.
struct CrcJob {
  const void* data = nullptr;
  int64_t length = 0;
  uint32_t crc = 0;  // the result
};

// Computes the checksum of every job. Several ranges are walked in step, so
// their table lookups overlap instead of waiting on one another; each result
// equals crc32 of its range.
void crc32Batch(std::vector<CrcJob>& jobs);

}  // namespace velmora
