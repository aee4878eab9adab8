// Vector text reading and row id text.
#include "velmoradb/exec/vector_text.h"

#include <gtest/gtest.h>

#include <cmath>

#include "velmoradb/ai/embed.h"

namespace velmora {
namespace {

TEST(VectorTextTest, ParseVectorString) {
  using V = std::vector<float>;
  struct Case {
    std::string text;
    V want;
  } cases[] = {
      {"[1, 2.5, -3]", {1, 2.5, -3}},
      {"(1,2.5,-3)", {1, 2.5, -3}},
      {"1,2.5,-3", {1, 2.5, -3}},
      {"  [1,2.5,-3]  ", {1, 2.5, -3}},
      {"[1,abc,3]", {1, 3}},
      {"[1,,3]", {1, 3}},
      {"[]", {}},
      {"", {}},
      {"   ", {}},
      {"abc", {}},
      {"[1,2", {2}},
      {"[[1,2]]", {}},
      {"(1,2]", {}},  // mixed brackets are not a pair
      {"1e3", {1000}},
      {"\\N", {}},
      {"[5., .5, +2, 1_000, 2E-1]", {5, 0.5, 2, 1000, 0.2f}},
      {"[1__0, _1, 1._5, 1e, e5, ., -, 1e+]", {}},
      {"[0.1]", {0.1f}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseVectorString(c.text), c.want) << c.text;

  V special = parseVectorString("[nan, -INF, Inf]");
  ASSERT_EQ(special.size(), 3u);
  EXPECT_TRUE(std::isnan(special[0]));
  EXPECT_EQ(special[1], -INFINITY);
  EXPECT_EQ(special[2], INFINITY);
  EXPECT_EQ(parseVectorString("[1e400, 1e-400]"), (V{INFINITY, 0.0f}));
}

TEST(VectorTextTest, WrittenVectorTextReadsBack) {
  std::vector<float> v = {1, 0.1f, -2.5f, 1e20f, 3.4028235e38f, 1e-45f};
  EXPECT_EQ(parseVectorString(ai::vectorToJson(v)), v);
}

TEST(VectorTextTest, RealIdFromKey) {
  struct Case {
    std::string key, id;
  } cases[] = {
      {"users.id=42", "42"}, {"id=42", "42"}, {"a=1:b=2", "1:b=2"}, {"plain", "plain"}, {"k=", ""},
      {"t.k=a\\,b", "a\\,b"},
  };
  for (const auto& c : cases) EXPECT_EQ(realIdFromKey(c.key), c.id) << c.key;
}

}  // namespace
}  // namespace velmora
