// xoroshiro128+ and the geometric level draw.
#include "velmoradb/vector/level_rng.h"

#include <bit>
#include <cstring>

namespace velmora::vec {

namespace {

// splitmix64: spreads a seed over all 64 bits.
uint64_t mix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

LevelRng::LevelRng(uint64_t seed) {
  uint64_t state = seed ^ kSeed0;
  s0_ = mix(state);
  s1_ = mix(state);
  if (s0_ == 0 && s1_ == 0) s1_ = kSeed1;
}

uint64_t LevelRng::next() {
  const uint64_t s0 = s0_;
  uint64_t s1 = s1_;
  const uint64_t result = s0 + s1;
  s1 ^= s0;
  s0_ = std::rotl(s0, 55) ^ s1 ^ (s1 << 14);
  s1_ = std::rotl(s1, 36);
  return result;
}

double LevelRng::nextDouble() {
  const uint64_t bits = 0x3FF0000000000000ULL | (next() >> 12);
  return std::bit_cast<double>(bits) - 1.0;
}

int64_t randomLevel(int64_t m, LevelRng& rng) {
  const double p = 1.0 / static_cast<double>(m);
  int64_t level = 0;
  // The draw precedes the cap test, so reaching the cap costs one more draw.
  while (rng.nextDouble() < p && level < kMaxLevel) ++level;
  return level;
}

int64_t levelOfId(int64_t m, uint64_t id) {
  LevelRng rng(id);
  return randomLevel(m, rng);
}

}  // namespace velmora::vec
