// Distances from one fixed vector to many others, four at a time. Each result
// is bit-for-bit the value of the metric's single distance function: every
// sum still runs from the first element to the last; only independent sums of
// different vectors are interleaved.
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

 private:
  const float* q_;
  size_t n_;
  DistanceMetric metric_;
  double queryNormSq_ = 0.0;  // sum of squares of the query, for cosine
};

}  // namespace velmora::vec
