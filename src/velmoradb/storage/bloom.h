// Bloom filter over the keys of one SSTable, and its byte form as stored in
// the table file (a big-endian size and hash count, then an LSB-first bitmap).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// A plain value without a lock: filled while its table is written or opened,
// only read afterwards. Invariant: size >= 64 and hashCount >= 1.
struct BloomFilter {
  int64_t size = 64;
  int64_t hashCount = 1;
  // Bit position i is bit (i % 8) of byte i / 8, the layout of the byte form.
  std::vector<uint8_t> bits = std::vector<uint8_t>(8, 0);

  bool bit(int64_t i) const { return bits[size_t(i) >> 3] >> (i & 7) & 1; }
  void setBit(int64_t i) { bits[size_t(i) >> 3] |= uint8_t(1u << (i & 7)); }
  bool operator==(const BloomFilter&) const = default;
};

BloomFilter newBloomFilter(int64_t expectedItems, double falsePositiveRate);
uint64_t hash1(std::string_view key);
uint64_t hash2(std::string_view key);
std::vector<int64_t> getHashes(const BloomFilter& filter, std::string_view key);
void add(BloomFilter& filter, std::string_view key);
bool contains(const BloomFilter& filter, std::string_view key);
// contains with the key's two hashes computed once by the caller (a point
// read asks every table's filter about the same key).
bool containsHashed(const BloomFilter& filter, uint64_t h1, uint64_t h2);
std::string serialize(const BloomFilter& filter);
// Replaces filter by the one the bytes describe; fewer than 8 bytes leave it
// unchanged. Raises ValueError for a header value of 2^31 or more and for a
// bitmap shorter than the header states (checked before anything is allocated).
void deserialize(std::string_view data, BloomFilter& filter);

}  // namespace velmora
