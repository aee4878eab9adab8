#include "velmoradb/storage/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(Crc32, KnownChecksums) {
  struct Case {
    std::string bytes;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0},
      {"123456789", 0xCBF43926},
      {"abc", 0x352441C2},
      // Reaches table entry 79, where this table differs from the standard one
      // (which gives 0x19635C01 here).
      {std::string(1, char(0xB0)), 0x19630C01},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crc32(c.bytes.data(), int64_t(c.bytes.size())), c.crc) << c.bytes;
  }
}

TEST(Crc32, TableDiffersFromStandardOnlyAtEntry79) {
  EXPECT_EQ(CRC32_TABLE[79], 0xE6630C01u);
  EXPECT_EQ(CRC32_TABLE[1], 0x77073096u);
  EXPECT_EQ(CRC32_TABLE[255], 0x2D02EF8Du);
}

TEST(Crc32, NegativeLengthYieldsZeroAndExtendEqualsWhole) {
  EXPECT_EQ(crc32("abc", -5), 0u);
  std::string data = "The checksum of a range equals the checksum extended piece by piece";
  uint32_t whole = crc32(data.data(), int64_t(data.size()));
  for (size_t cut = 0; cut <= data.size(); cut += 7) {
    uint32_t part = crc32(data.data(), int64_t(cut));
    EXPECT_EQ(crc32Extend(part, data.data() + cut, int64_t(data.size() - cut)), whole);
  }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The byte-at-a-time definition, against which every length and alignment of
// the faster path is checked.
uint32_t referenceCrc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) c = CRC32_TABLE[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFF;
}

TEST(Crc32, LongRangesMatchTheByteAtATimeDefinition) {
  std::string data;
  uint32_t x = 12345;
  for (int i = 0; i < 5000; ++i) {
    x = x * 1103515245 + 12345;
    data += char(i % 7 == 0 ? 0x4F : x >> 16);  // index 79 comes up often
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
  for (size_t start : {0, 1, 3}) {
    for (size_t len : {15, 16, 17, 63, 64, 65, 1000, 4997}) {
      EXPECT_EQ(crc32(p + start, int64_t(len)), referenceCrc(p + start, len)) << start << " " << len;
    }
  }
}

// Random bytes, starts and lengths, whole and extended piece by piece: the
// eight-byte blocks and the byte-wise walk of blocks that reach entry 79 must
// both give the byte-at-a-time result.
TEST(Crc32, RandomRangesMatchTheByteAtATimeDefinition) {
  std::mt19937 rng(79);
  for (int skew : {0, 1, 2}) {
    std::vector<uint8_t> data(4096);
    for (auto& b : data) b = skew == 0 ? uint8_t(rng()) : uint8_t(rng() % (skew == 1 ? 4 : 256) + (skew == 1 ? 78 : 0));
    for (int round = 0; round < 600; ++round) {
      size_t start = rng() % 64, len = rng() % (round < 300 ? 80 : 4000);
      uint32_t want = referenceCrc(data.data() + start, len);
      ASSERT_EQ(crc32(data.data() + start, int64_t(len)), want) << skew << " " << start << " " << len;
      size_t cut = len == 0 ? 0 : rng() % len;
      uint32_t part = crc32(data.data() + start, int64_t(cut));
      ASSERT_EQ(crc32Extend(part, data.data() + start + cut, int64_t(len - cut)), want) << cut;
    }
  }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST(Crc32, BatchEqualsSingleRanges) {
  std::string data;
  for (int i = 0; i < 20000; ++i) data += char(i * 131 % 251);
  for (size_t count : {1, 3, 4, 9}) {
    std::vector<CrcJob> jobs;
    for (size_t j = 0; j < count; ++j) {
      size_t len = (j * 7919 + 13) % 6000;
      if (j == 2) len = 0;
      jobs.push_back(CrcJob{data.data() + j * 977, int64_t(len), 12345});
    }
    crc32Batch(jobs);
    for (const auto& job : jobs) EXPECT_EQ(job.crc, crc32(job.data, job.length)) << count;
  }
}

}  // namespace
}  // namespace velmora
