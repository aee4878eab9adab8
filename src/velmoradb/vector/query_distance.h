// Distances from one fixed vector to many others. The exact distances are
// bit-for-bit the value of the metric's single distance function (every sum
// runs from the first element to the last; only independent sums of
// different vectors are interleaved, four at a time). The order keys that
// the graph walk compares are computed in the vectors' own 32-bit floats,
// over interleaved lanes the compiler turns into vector instructions, and
// skip the square root where only the order matters.
#pragma once

#include <cstddef>
#include <span>

#include "velmoradb/vector/distance.h"

namespace velmora::vec {

class QueryDistance {
 public:
  // Precondition: every vector measured has the query's length.
  QueryDistance(std::span<const float> query, DistanceMetric metric);

  double operator()(const float* v) const;
  // out[k] = distance to v[k] for k = 0..3.
  void four(const float* const v[4], double out[4]) const;

  // A key that orders vectors as their distances do, nearer first: the
  // squared distance for the Euclidean metric, the distance itself for the
  // others, summed in 32-bit floats. Keys of distances that differ by less
  // than the floats' rounding may compare either way. A sum that leaves the
  // floats' range or comes to 0 (perhaps by underflow) is summed again in
  // 64-bit floats, so huge and tiny vectors keep their order.
  double key(const float* v) const;

 private:
  const float* q_;
  size_t n_;
  DistanceMetric metric_;
  double queryNormSq_ = 0.0;  // sum of squares of the query, for cosine
  float queryNormSqF_ = 0.0f;  // the same in 32-bit floats, for the keys
};

}  // namespace velmora::vec
