// The four distance functions, summed in 64-bit floats from the first element
// to the last so that every caller sees the same rounding.
#include "velmoradb/vector/distance.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "velmoradb/core/errors.h"

namespace velmora::vec {

// Turns a pair of float vectors into one double where smaller means nearer, whichever metric is
// used. The checked entry point rejects unequal lengths and then dispatches on the metric; the
// individual functions can also be called directly, and then ignore the longer vector's extra
// elements.
std::string_view toString(DistanceMetric metric) {
  switch (metric) {
    case DistanceMetric::dmCosine: return "dmCosine";
    case DistanceMetric::dmEuclidean: return "dmEuclidean";
    case DistanceMetric::dmDotProduct: return "dmDotProduct";
    case DistanceMetric::dmManhattan: return "dmManhattan";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& os, DistanceMetric metric) { return os << toString(metric); }

double euclideanDistance(std::span<const float> a, std::span<const float> b) {
  const size_t n = std::min(a.size(), b.size());
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    // Widening before subtracting keeps the difference from being rounded to 32 bits; differences
    // 3 and 4 sum to 25 and give 5.
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  return std::sqrt(sum);
}

double cosineDistance(std::span<const float> a, std::span<const float> b) {
  const size_t n = std::min(a.size(), b.size());
  double dot = 0.0, na = 0.0, nb = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double x = a[i], y = b[i];
    dot += x * y;
    na += x * x;
    nb += y * y;
  }
  // A zero norm would make the division 0/0, and the resulting NaN would break ordering by
  // distance. Empty input also ends here.
  if (na == 0.0 || nb == 0.0) return 1.0;
  // For (1,0) and (1,1) this is 1 - 1/sqrt(2), about 0.293; opposite vectors give about 2.
  return 1.0 - dot / (std::sqrt(na) * std::sqrt(nb));
}

double dotProduct(std::span<const float> a, std::span<const float> b) {
  const size_t n = std::min(a.size(), b.size());
  double dot = 0.0;
  for (size_t i = 0; i < n; ++i) dot += static_cast<double>(a[i]) * static_cast<double>(b[i]);
  // (1,2) and (3,4) give -11, so results can be negative.
  return -dot;
}

double manhattanDistance(std::span<const float> a, std::span<const float> b) {
  const size_t n = std::min(a.size(), b.size());
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    sum += std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i]));
  }
  return sum;
}

double distance(std::span<const float> a, std::span<const float> b, DistanceMetric metric) {
  if (a.size() != b.size()) {
    throw ValueError("Vector dimension mismatch: " + std::to_string(a.size()) + " != " +
                     std::to_string(b.size()));
  }
  switch (metric) {
    case DistanceMetric::dmCosine: return cosineDistance(a, b);
    case DistanceMetric::dmEuclidean: return euclideanDistance(a, b);
    case DistanceMetric::dmDotProduct: return dotProduct(a, b);
    case DistanceMetric::dmManhattan: return manhattanDistance(a, b);
  }
  // Reached only by a value outside the four enumerators, which is measured as Euclidean.
  return euclideanDistance(a, b);
}

}  // namespace velmora::vec
