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

// Both integer texts: compared exactly as 64-bit integers. Both number texts:
// compared as doubles (noUnordered when either is NaN). Otherwise noNotNumbers.
NumOrder compareNumberTexts(std::string_view a, std::string_view b);

}  // namespace velmora
