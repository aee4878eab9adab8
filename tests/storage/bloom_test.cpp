/*
 * Pins the Bloom filter's sizing, hash values, bit positions and byte form to fixed numbers, so
 * that filters already written as bytes stay readable. Keys go through add into the bits, contains
 * tests the same positions, and serialize and deserialize carry the filter through an eight-byte
 * header followed by the bit array. getHashes serves as the reference that add and contains are
 * compared with.
 */
#include "velmoradb/storage/bloom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>

#include "velmoradb/core/errors.h"

namespace velmora {
namespace {

// The loop variable is unsigned because a negative char would shift to a negative index into the
// digits.
std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

TEST(Bloom, Sizing) {
  struct Case {
    int64_t n;
    double p;
    int64_t size, hashes;
  };
  // For 1000 keys at 0.01 the usual formulas give 9585.06 bits and 6.64 hashes, both cut to whole
  // numbers. One key would need about 9 bits and is raised to 64, yet keeps 6 hashes. No keys, or
  // a rate of 0 or 1.5, gives 64 bits and one hash.
  const Case cases[] = {
      {1000, 0.01, 9585, 6}, {10000, 0.01, 95850, 6}, {1, 0.01, 64, 6},
      {0, 0.01, 64, 1},      {100, 0.0, 64, 1},       {100, 1.5, 64, 1},
  };
  for (const auto& c : cases) {
    BloomFilter f = newBloomFilter(c.n, c.p);
    EXPECT_EQ(f.size, c.size) << c.n << " " << c.p;
    EXPECT_EQ(f.hashCount, c.hashes) << c.n << " " << c.p;
  }
  std::string bytes = serialize(newBloomFilter(1000, 0.01));
  // 8 header bytes plus 9585 bits rounded up to 1199 bytes. The header holds the size and then the
  // hash count, high byte first: 0x2571 is 9585.
  EXPECT_EQ(bytes.size(), 1207u);
  EXPECT_EQ(hex(bytes.substr(0, 8)), "0000257100000006");
}

TEST(Bloom, HashesAndPositions) {
  EXPECT_EQ(hash1("abc"), 30667607145652059ull);
  EXPECT_EQ(hash2("abc"), 193485963ull);
  EXPECT_EQ(hash1(""), 0u);
  EXPECT_EQ(hash2(""), 5381u);
  BloomFilter f = newBloomFilter(1000, 0.01);
  // Each position adds hash2 modulo the size, here 3153, to the one before: 6804 + 3153 = 9957,
  // which wraps to 372.
  EXPECT_EQ(getHashes(f, "abc"), (std::vector<int64_t>{6804, 372, 3525, 6678, 246, 3399}));
  std::vector<int64_t> empty = getHashes(f, "");
  for (int64_t i = 0; i < 6; ++i) EXPECT_EQ(empty[size_t(i)], i * 5381 % 9585);
}

// add and contains step through the positions without a division each; they
// must set and test exactly the positions of the formula, wraps included.
TEST(Bloom, AddSetsExactlyTheFormulaPositions) {
  for (int64_t size : {int64_t(64), int64_t(9585), int64_t(1000003), int64_t(12345679)}) {
    for (int k = 0; k < 60; ++k) {
      std::string key = "key" + std::to_string(k * 7919) + std::string(size_t(k % 5), char(0xF0 + k % 16));
      BloomFilter f = newBloomFilter(1, 0.01);
      f.size = size;
      f.hashCount = 1 + k % 9;
      // The size was changed by hand, so the bit array has to be made to fit it, rounded up to
      // whole bytes.
      f.bits.assign(size_t((size + 7) / 8), 0);
      add(f, key);
      std::vector<int64_t> want = getHashes(f, key);
      std::sort(want.begin(), want.end());
      // Two steps can land on the same bit, so duplicates must go before the number of set bits is
      // compared.
      want.erase(std::unique(want.begin(), want.end()), want.end());
      size_t set = 0;
      for (uint8_t b : f.bits) set += size_t(std::popcount(b));
      ASSERT_EQ(set, want.size()) << size << " " << key;
      for (int64_t p : want) ASSERT_TRUE(f.bit(p)) << size << " " << key << " " << p;
      ASSERT_TRUE(contains(f, key));
      // Clears one needed bit, using byte p >> 3 and bit p & 7; contains must then report the key
      // as absent.
      f.bits[size_t(want[0] >> 3)] &= uint8_t(~(1u << (want[0] & 7)));
      ASSERT_FALSE(contains(f, key));
    }
  }
}

TEST(Bloom, GoldenByteForm) {
  BloomFilter f = newBloomFilter(1, 0.01);
  add(f, "a");
  // The header holds 64 and 6. The body sets bits 2, 8, 14, 20, 26 and 32, because hash2 of "a" is
  // 177670, which is 6 modulo 64.
  EXPECT_EQ(hex(serialize(f)), "00000040000000060441100401000000");
}

TEST(Bloom, AddContainsAndRoundTrip) {
  BloomFilter f = newBloomFilter(1000, 0.01);
  EXPECT_FALSE(contains(f, ""));
  EXPECT_FALSE(contains(f, "k1"));
  for (int i = 0; i < 500; ++i) add(f, "key" + std::to_string(i));
  add(f, "");
  for (int i = 0; i < 500; ++i) EXPECT_TRUE(contains(f, "key" + std::to_string(i)));
  EXPECT_TRUE(contains(f, ""));
  // Starts with other parameters to show that deserialize replaces the size and hash count along
  // with the bits.
  BloomFilter g = newBloomFilter(5, 0.5);
  deserialize(serialize(f) + "trailing bytes are ignored", g);
  EXPECT_EQ(g, f);
}

TEST(Bloom, DeserializeEdgeCases) {
  BloomFilter f = newBloomFilter(1000, 0.01);
  add(f, "x");
  BloomFilter before = f;
  // Fewer than eight bytes cannot hold the header; the call then returns without an error and
  // leaves the filter as it was.
  deserialize(std::string(7, '\0'), f);
  EXPECT_EQ(f, before);

  // The explicit length is needed because the text starts with a zero byte, where a plain
  // conversion would stop.
  std::string size64 = std::string("\0\0\0\x40\0\0\0\x06", 8);
  try {
    deserialize(size64, f);
    FAIL() << "expected a value error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Bloom filter data too short: expected 16 bytes, got 8");
  }

  BloomFilter g;
  // A stored size of 10 is raised to 64 and a hash count of 0 to 1, so the eight bytes after the
  // header are exactly enough.
  deserialize(std::string("\0\0\0\x0a\0\0\0\0", 8) + std::string(8, '\0'), g);
  EXPECT_EQ(g.size, 64);
  EXPECT_EQ(g.hashCount, 1);

  // A header claiming 2^31 positions or more is refused before any allocation.
  EXPECT_THROW(deserialize(std::string("\x80\0\0\0\0\0\0\x01", 8), g), ValueError);
  // The body is complete here, so it is the hash count of 2^31 alone that causes the refusal.
  EXPECT_THROW(deserialize(std::string("\0\0\0\x40\x80\0\0\0", 8) + std::string(8, '\0'), g),
               ValueError);
  // A large size with too few bytes fails on the length test, not on memory.
  EXPECT_THROW(deserialize(std::string("\x7f\xff\xff\xff\0\0\0\x06", 8), g), ValueError);
}

}  // namespace
}  // namespace velmora
