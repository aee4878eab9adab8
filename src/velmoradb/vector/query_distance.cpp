// Interleaved distance kernels; each per-vector sum keeps the order of the
// single functions in distance.cpp, so the results are identical. The order
// keys are summed in 32-bit float lanes instead.
#include "velmoradb/vector/query_distance.h"

#include <cmath>
#include <utility>

namespace velmora::vec {

namespace {

// Each kernel runs over elements 0..n-1 of four vectors with one running sum
// per vector (the four sums are independent, which lets them overlap).
void euclidean4(const float* q, const float* const* v, size_t n, double* out) {
  const float *v0 = v[0], *v1 = v[1], *v2 = v[2], *v3 = v[3];
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = q[i];
    const double d0 = x - v0[i], d1 = x - v1[i], d2 = x - v2[i], d3 = x - v3[i];
    s0 += d0 * d0;
    s1 += d1 * d1;
    s2 += d2 * d2;
    s3 += d3 * d3;
  }
  out[0] = std::sqrt(s0);
  out[1] = std::sqrt(s1);
  out[2] = std::sqrt(s2);
  out[3] = std::sqrt(s3);
}

void negatedDot4(const float* q, const float* const* v, size_t n, double* out) {
  const float *v0 = v[0], *v1 = v[1], *v2 = v[2], *v3 = v[3];
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = q[i];
    s0 += x * v0[i];
    s1 += x * v1[i];
    s2 += x * v2[i];
    s3 += x * v3[i];
  }
  out[0] = -s0;
  out[1] = -s1;
  out[2] = -s2;
  out[3] = -s3;
}

void manhattan4(const float* q, const float* const* v, size_t n, double* out) {
  const float *v0 = v[0], *v1 = v[1], *v2 = v[2], *v3 = v[3];
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = q[i];
    s0 += std::fabs(x - v0[i]);
    s1 += std::fabs(x - v1[i]);
    s2 += std::fabs(x - v2[i]);
    s3 += std::fabs(x - v3[i]);
  }
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
  out[3] = s3;
}

double cosineOf(double dot, double na, double nb) {
  return (na == 0.0 || nb == 0.0) ? 1.0 : 1.0 - dot / (std::sqrt(na) * std::sqrt(nb));
}

void cosine4(const float* q, double na, const float* const* v, size_t n, double* out) {
  const float *v0 = v[0], *v1 = v[1], *v2 = v[2], *v3 = v[3];
  double p0 = 0, p1 = 0, p2 = 0, p3 = 0, m0 = 0, m1 = 0, m2 = 0, m3 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = q[i];
    const double y0 = v0[i], y1 = v1[i], y2 = v2[i], y3 = v3[i];
    p0 += x * y0;
    p1 += x * y1;
    p2 += x * y2;
    p3 += x * y3;
    m0 += y0 * y0;
    m1 += y1 * y1;
    m2 += y2 * y2;
    m3 += y3 * y3;
  }
  out[0] = cosineOf(p0, na, m0);
  out[1] = cosineOf(p1, na, m1);
  out[2] = cosineOf(p2, na, m2);
  out[3] = cosineOf(p3, na, m3);
}

// Float sums over kLanes independent lanes: element i goes to lane i mod
// kLanes, and the lanes are added at the end. A fixed, unrolled lane loop is
// what the compiler turns into vector adds and multiplies with the lanes in
// registers (a single running sum cannot be, as that would reorder it).
constexpr size_t kLanes = 16;

float laneTotal(const float (&acc)[kLanes]) {
  float s = 0.0f;
  for (float a : acc) s += a;
  return s;
}

// The sum of term(q[i], v[i]) over i < n.
template <typename Term>
float laneSum(const float* q, const float* v, size_t n, Term term) {
  float acc[kLanes] = {};
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
#pragma GCC unroll 16
    for (size_t j = 0; j < kLanes; ++j) acc[j] += term(q[i + j], v[i + j]);
  }
  for (size_t j = 0; i < n; ++i, ++j) acc[j] += term(q[i], v[i]);
  return laneTotal(acc);
}

// The dot product of q and v and the sum of squares of v.
std::pair<float, float> dotAndNormF(const float* q, const float* v, size_t n) {
  float dot[kLanes] = {}, norm[kLanes] = {};
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
#pragma GCC unroll 16
    for (size_t j = 0; j < kLanes; ++j) {
      const float y = v[i + j];
      dot[j] += q[i + j] * y;
      norm[j] += y * y;
    }
  }
  for (size_t j = 0; i < n; ++i, ++j) {
    dot[j] += q[i] * v[i];
    norm[j] += v[i] * v[i];
  }
  return {laneTotal(dot), laneTotal(norm)};
}

double squaredEuclidean(const float* q, const float* v, size_t n) {
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(q[i]) - static_cast<double>(v[i]);
    sum += d * d;
  }
  return sum;
}

// A float sum is kept when it is finite and not 0 (a 0 may have underflowed:
// tiny vectors would all tie).
bool keptFloat(float sum) { return std::isfinite(sum) && sum != 0.0f; }

}  // namespace

QueryDistance::QueryDistance(std::span<const float> query, DistanceMetric metric)
    : q_(query.data()), n_(query.size()), metric_(metric) {
  if (metric == DistanceMetric::dmCosine) {
    for (size_t i = 0; i < n_; ++i) {
      const double x = q_[i];
      queryNormSq_ += x * x;
    }
    queryNormSqF_ = laneSum(q_, q_, n_, [](float x, float) { return x * x; });
  }
}

double QueryDistance::operator()(const float* v) const {
  const std::span<const float> a(q_, n_), b(v, n_);
  switch (metric_) {
    case DistanceMetric::dmCosine: return cosineDistance(a, b);
    case DistanceMetric::dmEuclidean: return euclideanDistance(a, b);
    case DistanceMetric::dmDotProduct: return dotProduct(a, b);
    case DistanceMetric::dmManhattan: return manhattanDistance(a, b);
  }
  return euclideanDistance(a, b);
}

double QueryDistance::key(const float* v) const {
  switch (metric_) {
    case DistanceMetric::dmCosine: {
      const auto [dot, norm] = dotAndNormF(q_, v, n_);
      if (!keptFloat(dot) || !keptFloat(norm) || !keptFloat(queryNormSqF_)) return (*this)(v);
      return cosineOf(dot, queryNormSqF_, norm);
    }
    case DistanceMetric::dmEuclidean: {
      const float sum = laneSum(q_, v, n_, [](float x, float y) {
        const float d = x - y;
        return d * d;
      });
      return keptFloat(sum) ? sum : squaredEuclidean(q_, v, n_);
    }
    case DistanceMetric::dmDotProduct: {
      const float dot = laneSum(q_, v, n_, [](float x, float y) { return x * y; });
      return keptFloat(dot) ? -static_cast<double>(dot) : (*this)(v);
    }
    case DistanceMetric::dmManhattan: {
      const float sum = laneSum(q_, v, n_, [](float x, float y) { return std::fabs(x - y); });
      return keptFloat(sum) ? sum : (*this)(v);
    }
  }
  return (*this)(v);
}

void QueryDistance::four(const float* const v[4], double out[4]) const {
  switch (metric_) {
    case DistanceMetric::dmCosine: return cosine4(q_, queryNormSq_, v, n_, out);
    case DistanceMetric::dmEuclidean: return euclidean4(q_, v, n_, out);
    case DistanceMetric::dmDotProduct: return negatedDot4(q_, v, n_, out);
    case DistanceMetric::dmManhattan: return manhattan4(q_, v, n_, out);
  }
  euclidean4(q_, v, n_, out);
}

}  // namespace velmora::vec
