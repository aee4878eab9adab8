// The result list of the layer walk against the plain list it stands for: a
// list kept sorted by distance, each new entry after every equal one, cut to
// its width; NaN distances included, where that list's binary search decides.
#include "velmoradb/vector/nearest_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace velmora::vec {
namespace {

struct Plain {
  double dist;
  uint32_t slot;
};

TEST(NearestResultsTest, MatchesSortedListWithTiesAndNaN) {
  const double nan = std::nan("");
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> distOf(0, 5), nanOdds(0, 60);
  for (size_t width : {1, 2, 3, 8, 50}) {
    for (int round = 0; round < 40; ++round) {
      // Half the rounds see no NaN, so that the heap serves them to the end.
      const bool withNaN = round % 2 == 1;
      NearestResults results;
      results.reset(width);
      std::vector<Plain> plain;
      for (uint32_t slot = 0; slot < 200; ++slot) {
        const double d = withNaN && nanOdds(gen) == 0 ? nan : distOf(gen) * 0.5;
        results.offer(d, slot);
        auto at = std::upper_bound(plain.begin(), plain.end(), d,
                                   [](double v, const Plain& p) { return v < p.dist; });
        plain.insert(at, Plain{d, slot});
        if (plain.size() > width) plain.pop_back();
        ASSERT_EQ(results.size(), plain.size());
        ASSERT_EQ(results.full(), plain.size() >= width);
        const double worst = results.worst(), want = plain.back().dist;
        ASSERT_TRUE(worst == want || (std::isnan(worst) && std::isnan(want)))
            << "width " << width << " round " << round << " slot " << slot;
      }
      const auto& got = results.sorted();
      ASSERT_EQ(got.size(), plain.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].slot, plain[i].slot)
            << "width " << width << " round " << round << " #" << i;
      }
    }
  }
}

}  // namespace
}  // namespace velmora::vec
