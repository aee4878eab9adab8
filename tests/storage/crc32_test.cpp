#include "velmoradb/storage/crc32.h"

#include <gtest/gtest.h>

#include <string>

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
