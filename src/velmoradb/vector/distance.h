// Vector distances used by the HNSW index and the SQL distance functions; all
// arithmetic widens 32-bit elements to 64-bit floats.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string_view>

namespace velmora::vec {

enum class DistanceMetric : uint8_t {
  dmCosine = 0,
  dmEuclidean = 1,
  dmDotProduct = 2,
  dmManhattan = 3,
};

std::string_view toString(DistanceMetric metric);
std::ostream& operator<<(std::ostream& os, DistanceMetric metric);

// Each compares the first min(len(a), len(b)) elements and never fails.
double euclideanDistance(std::span<const float> a, std::span<const float> b);
// 1 - cos(a, b); 1.0 when either vector is all zeros.
double cosineDistance(std::span<const float> a, std::span<const float> b);
// The negated dot product, so that smaller means nearer.
double dotProduct(std::span<const float> a, std::span<const float> b);
double manhattanDistance(std::span<const float> a, std::span<const float> b);

// The metric's function; raises ValueError "Vector dimension mismatch: <len a>
// != <len b>" when the lengths differ.
double distance(std::span<const float> a, std::span<const float> b, DistanceMetric metric);

}  // namespace velmora::vec
