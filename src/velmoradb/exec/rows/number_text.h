// Reading texts as numbers: the integer form and the number test that the
// evaluators, comparisons and aggregates share, and their three-way compare.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora {

// True when the whole text is an optional sign and decimal digits (an
// underscore right after a digit is skipped) whose value fits in 64 bits.
bool parseIntegerText(std::string_view text, int64_t& out);

// True when the whole text reads as a 64-bit float: an optional sign, then
// nan or inf in any letter case, or digits with an optional point and
// fraction (one side of the point may be empty, not both) and an optional
// exponent. Underscores after digits are skipped; no blanks are allowed.
bool parseNumberText(std::string_view text, double& out);
inline bool isNumberText(std::string_view text) {
  double d;
  return parseNumberText(text, d);
}

// How two texts compare as numbers.
enum class NumOrder : uint8_t { noLess, noEqual, noGreater, noUnordered, noNotNumbers };

// Both integer texts: compared exactly as 64-bit integers. An integer text
// and another number text: the integer against the double by exact value.
// Two other number texts: compared as doubles. noUnordered when either is
// NaN; noNotNumbers when either is no number text. The order is transitive.
NumOrder compareNumberTexts(std::string_view a, std::string_view b);

// A text's reading as a number, made once for a text that is compared with
// many others.
struct NumberText {
  explicit NumberText(std::string_view text);
  bool isInt = false, isNum = false;
  int64_t i = 0;
  double d = 0;
};
// compareNumberTexts(a, the text `b` was read from).
NumOrder compareNumberTexts(std::string_view a, const NumberText& b);

// An integer against a double by their exact values, not by the integer
// rounded to a double: rounding would make 2^53 + 1 equal to the double 2^53
// while it differs from the integer 2^53, and equality would stop being
// transitive. noUnordered when d is NaN.
NumOrder compareIntegerDouble(int64_t i, double d);

}  // namespace velmora
