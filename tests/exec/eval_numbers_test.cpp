#include "velmoradb/exec/eval_numbers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora {
namespace {

TEST(IntegerText, ReadsTheIntegerForm) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  const std::vector<Case> cases = {
      {"42", true, 42},
      {"-7", true, -7},
      {"+5", true, 5},
      {"007", true, 7},
      {"1_000", true, 1000},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"_1", false, 0},
      {"1__0", false, 0},
      {" 42", false, 0},
      {"42 ", false, 0},
      {"4.0", false, 0},
      {"12abc", false, 0},
  };
  for (const auto& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(parseIntegerText(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(NumberText, ReadsTheNumberForm) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const std::vector<Case> cases = {
      {"4.5", true, 4.5},   {"1e3", true, 1000},  {"1.", true, 1},      {".5", true, 0.5},
      {"-2.5E-1", true, -0.25}, {"1_000.5", true, 1000.5}, {"9223372036854775808", true, 9223372036854775808.0},
      {"+inf", true, INFINITY}, {"-INF", true, -INFINITY}, {"1e999", true, INFINITY},
      {".", false, 0},      {"", false, 0},       {"e5", false, 0},     {"1e", false, 0},
      {"1e+", false, 0},    {" 1", false, 0},     {"1 ", false, 0},     {"infinity", false, 0},
      {"\\N", false, 0},    {"0x10", false, 0},   {"1.2.3", false, 0},
  };
  for (const auto& c : cases) {
    double v = 0;
    EXPECT_EQ(parseNumberText(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  double v = 0;
  EXPECT_TRUE(parseNumberText("NaN", v));
  EXPECT_TRUE(std::isnan(v));
}

TEST(CompareNumberTexts, IntegersCompareExactly) {
  // Neighbouring 19-digit ids are the same double but different integers.
  EXPECT_EQ(compareNumberTexts("9007199254740993", "9007199254740992"), NumOrder::noGreater);
  EXPECT_EQ(compareNumberTexts("1234567890123456789", "1234567890123456788"), NumOrder::noGreater);
  EXPECT_EQ(compareNumberTexts("-9223372036854775808", "9223372036854775807"), NumOrder::noLess);
  EXPECT_EQ(compareNumberTexts("1", "1.0"), NumOrder::noEqual);
  EXPECT_EQ(compareNumberTexts("10", "9"), NumOrder::noGreater);
  EXPECT_EQ(compareNumberTexts("nan", "1"), NumOrder::noUnordered);
  EXPECT_EQ(compareNumberTexts("10", "9x"), NumOrder::noNotNumbers);
}

}  // namespace
}  // namespace velmora
