// xoroshiro128+ and the geometric level draw.
#include "velmoradb/vector/level_rng.h"

#include <bit>
#include <cstring>

namespace velmora::vec {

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

}  // namespace velmora::vec
