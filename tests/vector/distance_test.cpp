// Distance functions, the dimension check of `distance`, the fixed-seed level
// generator and the level draw.
#include "velmoradb/vector/distance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "velmoradb/core/errors.h"
#include "velmoradb/vector/level_rng.h"
#include "velmoradb/vector/query_distance.h"

namespace velmora::vec {
namespace {

using V = std::vector<float>;

// The raw functions read only as many elements as the shorter span has and report no error. The
// dot product is negated so that nearer means smaller under each metric: {1, 2} with {3, 4} gives
// -(3 + 8) = -11. A zero vector has no direction, and its cosine distance is fixed at 1, even to
// another zero vector.
TEST(DistanceTest, Values) {
  struct Case {
    const char* name;
    double (*fn)(std::span<const float>, std::span<const float>);
    V a, b;
    double want;
  };
  const std::vector<Case> cases = {
      {"cosine with zero vector", cosineDistance, {0, 0}, {1, 2}, 1.0},
      {"cosine zero with zero", cosineDistance, {0, 0}, {0, 0}, 1.0},
      {"cosine orthogonal", cosineDistance, {1, 0}, {0, 1}, 1.0},
      {"cosine opposite", cosineDistance, {1, 2, 3}, {-1, -2, -3}, 2.0},
      {"cosine scaled", cosineDistance, {1, 1}, {5, 5}, 0.0},
      {"negated dot", dotProduct, {1, 2}, {3, 4}, -11.0},
      {"euclidean 3-4-5", euclideanDistance, {3, 4}, {0, 0}, 5.0},
      {"euclidean over shorter length", euclideanDistance, {3, 4}, {0, 0, 9}, 5.0},
      {"manhattan", manhattanDistance, {1, -2, 3}, {4, 2, 3}, 7.0},
      {"manhattan over shorter length", manhattanDistance, {1, 1, 100}, {0, 0}, 2.0},
      {"dot over shorter length", dotProduct, {2}, {3, 7}, -6.0},
      {"empty", euclideanDistance, {}, {1}, 0.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.fn(c.a, c.b), c.want, 1e-12) << c.name;
  // These components are mostly inexact in binary, so a vector's distance to itself is held to
  // rounding error and not to exact zero.
  const V v = {0.3f, -1.7f, 2.25f, 9.5f};
  EXPECT_NEAR(cosineDistance(v, v), 0.0, 1e-12);
}

TEST(DistanceTest, WidensToDoubleBeforeArithmetic) {
  // In 32-bit floats 1e20 * 1e20 overflows to infinity; widened first it does not.
  const V big = {1e20f};
  // The expected value starts from the float nearest 1e20, not from the double 1e20. Its
  // significand has 24 bits, so the square fits in a double's 53 bits and the comparisons can be
  // exact.
  const double wide = static_cast<double>(1e20f);
  EXPECT_EQ(dotProduct(big, big), -(wide * wide));
  EXPECT_EQ(euclideanDistance(big, V{-1e20f}), 2 * wide);
  // 0.1f widened to double differs from the double literal 0.1, hence the cast on the expected
  // side.
  EXPECT_EQ(euclideanDistance(V{0.1f}, V{0.0f}), static_cast<double>(0.1f));
}

// The dispatching function refuses unequal lengths under each metric, while the raw functions
// accept them: the same pair {3, 4} and {0, 0, 9} gives 5 from euclideanDistance above.
TEST(DistanceTest, DistanceDispatchesAndChecksLength) {
  const V a = {1, 2}, b = {3, 4};
  EXPECT_EQ(distance(a, b, DistanceMetric::dmCosine), cosineDistance(a, b));
  EXPECT_EQ(distance(a, b, DistanceMetric::dmEuclidean), euclideanDistance(a, b));
  EXPECT_EQ(distance(a, b, DistanceMetric::dmDotProduct), -11.0);
  EXPECT_EQ(distance(a, b, DistanceMetric::dmManhattan), 4.0);
  for (auto metric : {DistanceMetric::dmCosine, DistanceMetric::dmEuclidean,
                      DistanceMetric::dmDotProduct, DistanceMetric::dmManhattan}) {
    try {
      distance(V{3, 4}, V{0, 0, 9}, metric);
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining metrics
      // are still tried.
      ADD_FAILURE() << "no error for " << metric;
    } catch (const ValueError& e) {
      // The message names the first argument's length, then the second's.
      EXPECT_STREQ(e.what(), "Vector dimension mismatch: 2 != 3");
    }
  }
}

// The index reports its hits' distances through QueryDistance, four vectors
// at a time; every value must be exactly what `distance` gives, zero vectors
// included.
TEST(DistanceTest, QueryDistanceIsBitIdentical) {
  std::mt19937 gen(9);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  // Length 0 leaves nothing to read behind the pointers, and 7 is not a multiple of four.
  for (size_t dim : {size_t{0}, size_t{1}, size_t{7}, size_t{128}}) {
    std::vector<V> vs(6, V(dim));
    for (size_t k = 1; k < vs.size(); ++k) {  // vs[0] stays all zeros
      for (auto& x : vs[k]) x = u(gen);
    }
    // The zero vector serves as a query too, and since vs[0] is also the first of the four
    // targets, zero against zero is covered.
    for (const V& q : {vs[0], vs[5]}) {
      for (auto metric : {DistanceMetric::dmCosine, DistanceMetric::dmEuclidean,
                          DistanceMetric::dmDotProduct, DistanceMetric::dmManhattan}) {
        const QueryDistance qd(q, metric);
        const float* four[4] = {vs[0].data(), vs[1].data(), vs[2].data(), vs[3].data()};
        double out[4];
        qd.four(four, out);
        for (size_t k = 0; k < 4; ++k) {
          // Compared with ==, without a tolerance: adding the terms in another order could change
          // the last bit and fail here.
          EXPECT_EQ(out[k], distance(q, vs[k], metric)) << metric << " dim " << dim << " #" << k;
        }
        // The fifth vector goes through the one-vector call, which must agree with `distance` just
        // as exactly.
        EXPECT_EQ(qd(vs[4].data()), distance(q, vs[4], metric)) << metric << " dim " << dim;
      }
    }
  }
}

// The float order keys follow the exact distances (the squared distance for
// the Euclidean metric) up to float rounding, also for vectors whose float
// sums would overflow or underflow, where the key is the exact value.
TEST(DistanceTest, OrderKeysFollowTheDistances) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  const DistanceMetric metrics[] = {DistanceMetric::dmCosine, DistanceMetric::dmEuclidean,
                                    DistanceMetric::dmDotProduct, DistanceMetric::dmManhattan};
  // Squaring keeps the order of non-negative distances, so a Euclidean distance of 5 is expected
  // as the key 25.
  auto exactKey = [](const V& q, const V& v, DistanceMetric metric) {
    const double d = distance(q, v, metric);
    return metric == DistanceMetric::dmEuclidean ? d * d : d;
  };
  for (size_t dim : {size_t{1}, size_t{15}, size_t{16}, size_t{50}, size_t{128}}) {
    std::vector<V> vs(8, V(dim));
    for (auto& v : vs)
      for (auto& x : v) x = u(gen);
    for (auto metric : metrics) {
      const QueryDistance qd(vs[0], metric);
      for (size_t k = 1; k < vs.size(); ++k) {
        const double want = exactKey(vs[0], vs[k], metric);
        // The allowance is absolute near zero and relative for large keys: 1e-5 for a key of 0,
        // about 0.004 for a key of 400.
        EXPECT_NEAR(qd.key(vs[k].data()), want, 1e-5 * (1 + std::fabs(want)))
            << metric << " dim " << dim;
      }
    }
  }
  // Sums beyond the floats' range and below it are summed in doubles.
  const V huge = {1e20f, -1e20f, 3e19f}, huge2 = {-1e20f, 1e20f, 0.0f};
  // A float cannot hold squares near 1e-50. Between tiny and tiny2 the squared distance is about
  // 1e-50 + 1e-50 + 4e-50 = 6e-50, which float sums would turn into 0.
  const V tiny = {1e-25f, 0.0f, 2e-25f}, tiny2 = {0.0f, 1e-25f, 0.0f};
  for (auto metric : metrics) {
    for (const auto& [q, v] :
         {std::pair{huge, huge2}, std::pair{tiny, tiny2}, std::pair{tiny, tiny}}) {
      const QueryDistance qd(q, metric);
      const double want = exactKey(q, v, metric);
      // A fixed allowance of 1e-5 would let a key of 0 pass for 6e-50, so the slack is purely
      // relative here, and an expected 0 must be met exactly. Cosine distances lie between 0 and
      // 2, where a fixed slack is meaningful.
      const double slack = 1e-5 * (metric == DistanceMetric::dmCosine ? 1 : std::fabs(want));
      EXPECT_NEAR(qd.key(v.data()), want, slack) << metric << " " << q[0] << " " << v[1];
    }
  }
}

TEST(DistanceTest, MetricNames) {
  // Pins the number as well as the names, so reordering the enumerators fails.
  EXPECT_EQ(static_cast<int>(DistanceMetric::dmManhattan), 3);
  std::ostringstream os;
  os << DistanceMetric::dmCosine << " " << DistanceMetric::dmDotProduct;
  EXPECT_EQ(os.str(), "dmCosine dmDotProduct");
}

TEST(LevelRngTest, FixedSequence) {
  LevelRng rng;
  EXPECT_EQ(rng.next(), 0x3B91F99120E06FCFULL);
  EXPECT_EQ(rng.next(), 0xD2A614D714111ED8ULL);
  // A new generator is needed because `rng` has already moved on two steps. The doubles are the
  // same raw values scaled to [0, 1): 0x3B91... / 2^64 is about 0.2327.
  LevelRng fresh;
  EXPECT_DOUBLE_EQ(fresh.nextDouble(), 0.23269614976095587);
  EXPECT_DOUBLE_EQ(fresh.nextDouble(), 0.8228467011541094);
  EXPECT_DOUBLE_EQ(fresh.nextDouble(), 0.3333379470197706);
}

TEST(LevelRngTest, LevelDraw) {
  LevelRng rng;
  int above = 0;
  int64_t highest = 0;
  const int draws = 200000;
  for (int i = 0; i < draws; ++i) {
    const int64_t level = randomLevel(16, rng);
    if (level >= 1) ++above;
    highest = std::max(highest, level);
  }
  // One draw in 16 should rise above layer 0, about 12500 of 200000. The allowance is 600 draws
  // either way, and the fixed seed makes the outcome repeatable.
  EXPECT_NEAR(static_cast<double>(above) / draws, 1.0 / 16, 0.003);
  EXPECT_LE(highest, kMaxLevel);

  // With m = 1 every draw passes, so the cap stops it after 17 draws.
  LevelRng capped, reference;
  EXPECT_EQ(randomLevel(1, capped), 16);
  for (int i = 0; i < 17; ++i) reference.next();
  // Equal next values show that the capped draw used exactly 17 numbers; one more or one fewer
  // would shift every level drawn afterwards.
  EXPECT_EQ(capped.next(), reference.next());
}

}  // namespace
}  // namespace velmora::vec
