// The fixed-seed generator behind the HNSW level draw: xoroshiro128+ with one
// start state, so that the same inserts build the same graph in every run.
#pragma once

#include <cstdint>

namespace velmora::vec {

// Not thread-safe by itself: each index owns one and draws under its lock.
class LevelRng {
 public:
  LevelRng() = default;
  // A generator whose start state is mixed from `seed` (never all zero).
  explicit LevelRng(uint64_t seed);

  static constexpr uint64_t kSeed0 = 0x69B4C98CB8530805ULL;
  static constexpr uint64_t kSeed1 = 0xD1DD3004688D67CAULL;

  uint64_t next();
  // A uniform draw from [0, 1) built from the top 52 bits of next().
  double nextDouble();

 private:
  uint64_t s0_ = kSeed0;
  uint64_t s1_ = kSeed1;
};

// Levels 0..16: each further level is reached with probability 1/m.
int64_t randomLevel(int64_t m, LevelRng& rng);

// The level of node `id`, drawn as randomLevel draws it from a generator
// seeded by a hash of the id alone: a node gets the same level whenever and
// in whatever order it is inserted.
int64_t levelOfId(int64_t m, uint64_t id);

inline constexpr int64_t kMaxLevel = 16;

}  // namespace velmora::vec
