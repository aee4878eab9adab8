/*
 * Checks how texts are read as 64-bit integers or doubles, how two such texts are ordered, and
 * that the join and grouping key follows that order's equality. The two parsers are tested alone
 * first, each returning success and writing the number through its second argument. The comparison
 * tests then cover pairs that a plain conversion to double would get wrong. The last test runs
 * every pair and triple of a list of edge values through compareNumberTexts and numberAwareKey
 * together.
 */
#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/eval/value_keys.h"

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
  // The whole text must be the number: blanks at either end, a fraction or trailing letters fail.
  // An underscore is accepted between digits, but not in front or doubled. One step past either
  // 64-bit limit is refused, not wrapped or clamped.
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
    // The output value is checked only after success; what a failed parse leaves in v is not fixed
    // here.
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
  // Digits may be missing on one side of the point but not on both, and an exponent needs digits.
  // Too large a number, such as 1e999, succeeds as infinity, and an integer beyond 64 bits is read
  // as a double. "inf" is accepted, but the longer "infinity" is not.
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
  // NaN stands outside the table because it is not equal even to itself, so EXPECT_EQ could not
  // check it.
  EXPECT_TRUE(parseNumberText("NaN", v));
  EXPECT_TRUE(std::isnan(v));
}

TEST(CompareNumberTexts, IntegersCompareExactly) {
  // Neighbouring 19-digit ids are the same double but different integers.
  EXPECT_EQ(compareNumberTexts("9007199254740993", "9007199254740992"), NumOrder::noGreater);
  EXPECT_EQ(compareNumberTexts("1234567890123456789", "1234567890123456788"), NumOrder::noGreater);
  // The difference of these two limits does not fit in 64 bits, so comparing by subtraction would
  // overflow.
  EXPECT_EQ(compareNumberTexts("-9223372036854775808", "9223372036854775807"), NumOrder::noLess);
  EXPECT_EQ(compareNumberTexts("1", "1.0"), NumOrder::noEqual);
  // As plain text "10" would sort before "9"; here the numeric order must win.
  EXPECT_EQ(compareNumberTexts("10", "9"), NumOrder::noGreater);
  // A NaN is still a number, hence unordered, while "9x" makes the pair not numbers at all.
  EXPECT_EQ(compareNumberTexts("nan", "1"), NumOrder::noUnordered);
  EXPECT_EQ(compareNumberTexts("10", "9x"), NumOrder::noNotNumbers);
}

TEST(CompareNumberTexts, IntegersMeetFloatsByExactValue) {
  struct Case {
    const char* a;
    const char* b;
    NumOrder order;
  };
  for (const Case& c : std::vector<Case>{
           {"9007199254740993", "9007199254740992.0", NumOrder::noGreater},  // not the double it rounds to
           {"9007199254740992", "9007199254740992.0", NumOrder::noEqual},
           {"9223372036854775807", "9223372036854775808", NumOrder::noLess},  // the latter is the double 2^63
           {"9223372036854775806", "9223372036854775808", NumOrder::noLess},
           {"9223372036854775808", "9223372036854775809", NumOrder::noEqual},  // two doubles
           {"-9223372036854775808", "-9223372036854775808.0", NumOrder::noEqual},
           {"1", "1.5", NumOrder::noLess},
           {"-1", "-1.5", NumOrder::noGreater},
           {"0", "-0.0", NumOrder::noEqual},
           {"2", "inf", NumOrder::noLess},
           {"-inf", "-9223372036854775808", NumOrder::noLess},
           {"1", "nan", NumOrder::noUnordered},
       }) {
    EXPECT_EQ(compareNumberTexts(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the operands turns less into greater and back; equal and unordered stay as they
    // are.
    const NumOrder back = c.order == NumOrder::noLess      ? NumOrder::noGreater
                          : c.order == NumOrder::noGreater ? NumOrder::noLess
                                                           : c.order;
    EXPECT_EQ(compareNumberTexts(c.b, c.a), back) << c.b << " vs " << c.a;
  }
}

// Equality and order over spellings near the edges of exact doubles and of
// 64 bits are transitive, and the join and grouping key agrees with equality,
// so a hash join, an index join and a nested loop match the same rows.
TEST(CompareNumberTexts, OrderIsTransitiveAndTheKeyAgrees) {
  // Some spellings round when read as doubles: 9.007199254740993e15 becomes 9007199254740992, so
  // it equals that integer and not 9007199254740993. Likewise 0.99999999999999999 becomes exactly
  // 1. The list holds no NaN, which would not equal itself although its key does.
  const std::vector<std::string> texts = {
      "9007199254740992", "9007199254740993", "9007199254740992.0", "9.007199254740993e15", "9007199254740994",
      "9223372036854775806", "9223372036854775807", "9223372036854775808", "9223372036854775809",
      "9223372036854774784.0", "-9223372036854775808", "-9223372036854775809", "1", "1.0", "0.99999999999999999",
      "1e0", "-0", "0", "0.0", "1.5", "inf", "-inf", "01"};
  auto rel = [](const std::string& a, const std::string& b) { return compareNumberTexts(a, b); };
  for (const auto& a : texts) {
    for (const auto& b : texts) {
      const bool equal = rel(a, b) == NumOrder::noEqual;
      // Checked in both directions: equal numbers must share a key, and different numbers must
      // not.
      EXPECT_EQ(equal, numberAwareKey(a) == numberAwareKey(b)) << a << " vs " << b;
      for (const auto& c : texts) {
        if (equal && rel(b, c) == NumOrder::noEqual) EXPECT_EQ(rel(a, c), NumOrder::noEqual) << a << " " << b << " " << c;
        // With no NaN in the list, "not greater" means less or equal, so a < b and b <= c must
        // give a < c.
        if (rel(a, b) == NumOrder::noLess && rel(b, c) != NumOrder::noGreater)
          EXPECT_EQ(rel(a, c), NumOrder::noLess) << a << " " << b << " " << c;
      }
    }
  }
}

}  // namespace
}  // namespace velmora
