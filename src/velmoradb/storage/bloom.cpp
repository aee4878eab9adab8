#include "velmoradb/storage/bloom.h"

#include <cmath>
#include <limits>

#include "velmoradb/core/errors.h"

namespace velmora {

namespace {
constexpr double kLn2 = 0.6931471805599453;

// Truncates toward zero; values that are not finite or out of range count as
// below any clamp applied afterwards.
int64_t truncToInt64(double v) {
  if (!std::isfinite(v) || v <= -9.2e18 || v >= 9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

BloomFilter makeFilter(int64_t size, int64_t hashCount) {
  BloomFilter f;
  f.size = size;
  f.hashCount = hashCount;
  f.bits.assign(size_t((size + 7) / 8), 0);
  return f;
}

uint32_t readBE32(std::string_view d, size_t at) {
  return uint32_t(uint8_t(d[at])) << 24 | uint32_t(uint8_t(d[at + 1])) << 16 |
         uint32_t(uint8_t(d[at + 2])) << 8 | uint32_t(uint8_t(d[at + 3]));
}
}  // namespace

BloomFilter newBloomFilter(int64_t n, double p) {
  if (n == 0 || !(p > 0.0 && p < 1.0)) return makeFilter(64, 1);
  double nd = static_cast<double>(n);
  int64_t m = truncToInt64(-nd * std::log(p) / (kLn2 * kLn2));
  int64_t k = m == std::numeric_limits<int64_t>::min()
                  ? m
                  : truncToInt64(static_cast<double>(m) / nd * kLn2);
  return makeFilter(std::max<int64_t>(m, 64), std::max<int64_t>(k, 1));
}

uint64_t hash1(std::string_view key) {
  uint64_t h = 0;
  for (unsigned char b : key) {
    h += b;
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

uint64_t hash2(std::string_view key) {
  uint64_t h = 5381;
  for (unsigned char b : key) h = h * 33 + b;
  return h;
}

std::vector<int64_t> getHashes(const BloomFilter& f, std::string_view key) {
  uint64_t h1 = hash1(key), h2 = hash2(key);
  std::vector<int64_t> out;
  out.reserve(size_t(f.hashCount));
  for (int64_t i = 0; i < f.hashCount; ++i) {
    out.push_back(int64_t((uint64_t(i) * h2 + h1) % uint64_t(f.size)));
  }
  return out;
}

namespace {

// Calls fn with the positions (i * h2 + h1) mod size, the sum taken in
// unsigned 64-bit arithmetic, for i = 0 .. hashCount - 1, until fn returns
// false. Two divisions per key instead of one per position: the sum is
// advanced by h2 with its remainder, and a wrap past 2^64 takes 2^64 mod size
// off again.
template <typename Fn>
bool forEachPosition(const BloomFilter& f, uint64_t h1, uint64_t h2, Fn&& fn) {
  const uint64_t size = uint64_t(f.size);
  if (f.hashCount <= 0 || size == 0) return true;
  const uint64_t step = h2 % size;
  const uint64_t wrap = (0 - size) % size;  // 2^64 mod size
  uint64_t sum = h1, pos = h1 % size;
  for (int64_t i = 0;;) {
    if (!fn(int64_t(pos))) return false;
    if (++i == f.hashCount) return true;
    uint64_t next = sum + h2;
    pos += step;
    if (pos >= size) pos -= size;
    if (next < sum) pos = pos >= wrap ? pos - wrap : pos + (size - wrap);
    sum = next;
  }
}

}  // namespace

void add(BloomFilter& f, std::string_view key) {
  forEachPosition(f, hash1(key), hash2(key), [&](int64_t p) {
    f.setBit(p);
    return true;
  });
}

bool contains(const BloomFilter& f, std::string_view key) {
  return containsHashed(f, hash1(key), hash2(key));
}

bool containsHashed(const BloomFilter& f, uint64_t h1, uint64_t h2) {
  return forEachPosition(f, h1, h2, [&](int64_t p) { return f.bit(p); });
}

std::string serialize(const BloomFilter& f) {
  std::string out(8, '\0');
  uint32_t s = uint32_t(f.size), c = uint32_t(f.hashCount);
  for (int i = 0; i < 4; ++i) {
    out[size_t(i)] = char(s >> (24 - 8 * i));
    out[size_t(4 + i)] = char(c >> (24 - 8 * i));
  }
  size_t bytes = size_t((f.size + 7) / 8);
  out.append(reinterpret_cast<const char*>(f.bits.data()), bytes);
  // Bits beyond size in the last byte are always 0 in the byte form.
  if (f.size % 8 != 0) out.back() = char(uint8_t(out.back()) & ((1u << (f.size % 8)) - 1));
  return out;
}

void deserialize(std::string_view data, BloomFilter& f) {
  if (data.size() < 8) return;
  uint32_t s = readBE32(data, 0), c = readBE32(data, 4);
  if (s >= 0x80000000u || c >= 0x80000000u) {
    throw ValueError("Bloom filter header out of range: size " + std::to_string(s) +
                     ", hash count " + std::to_string(c));
  }
  int64_t size = std::max<int64_t>(s, 64);
  int64_t hashCount = std::max<int64_t>(c, 1);
  int64_t needed = 8 + (size + 7) / 8;
  if (int64_t(data.size()) < needed) {
    throw ValueError("Bloom filter data too short: expected " + std::to_string(needed) +
                     " bytes, got " + std::to_string(data.size()));
  }
  BloomFilter g;
  g.size = size;
  g.hashCount = hashCount;
  g.bits.assign(data.begin() + 8, data.begin() + needed);
  if (size % 8 != 0) g.bits.back() &= uint8_t((1u << (size % 8)) - 1);
  f = std::move(g);
}

}  // namespace velmora
