// Shared pieces of the search benchmark: sizes of a run, a wall clock and
// the printing of one comparison line.
#pragma once

#include <chrono>
#include <cstdio>

namespace velmora::bench {

struct VectorRun {
  size_t count;    // vectors indexed
  size_t dim;      // their length
  size_t queries;  // queries timed and checked for recall
};

struct TextRun {
  size_t docs;     // documents indexed
  size_t vocab;    // distinct words the generator draws from
  size_t queries;  // queries timed
};

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void runVectorBench(const VectorRun& run);
void runTextBench(const TextRun& run);

}  // namespace velmora::bench
