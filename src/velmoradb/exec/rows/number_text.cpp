/*
 * Reads number texts as int64 or double and orders them without rounding integers. Callers of the
 * comparisons get the integer reading first and the double reading only when that fails, and a
 * mixed pair goes through compareIntegerDouble. NumberText keeps one side already parsed, for
 * comparing many texts against the same value.
 */
#include "velmoradb/exec/rows/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace velmora {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Folds only the first argument, so the word passed in must already be lower case.
bool equalsNoCase(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerWord[i]) return false;
  }
  return true;
}

}  // namespace

// Takes an optional sign, then digits with single underscores after a digit: "1_000" reads as
// 1000, while "_1" and "1__0" fail. On failure out is left untouched.
bool parseIntegerText(std::string_view text, int64_t& out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate as a negative number so that the smallest int64 fits.
  int64_t acc = 0;
  bool anyDigit = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_' && i > 0 && isDigit(text[i - 1])) continue;
    if (!isDigit(c)) return false;
    int digit = c - '0';
    // Tests before multiplying, so acc * 10 - digit cannot overflow. Division truncates toward
    // zero, which makes the limit exact: after 922337203685477580 a digit 8 still fits and a 9
    // does not.
    if (acc < (INT64_MIN + digit) / 10) return false;
    acc = acc * 10 - digit;
    anyDigit = true;
  }
  if (!anyDigit) return false;
  if (!negative) {
    // 2^63 fits only with a minus sign; without one it has no int64 value and is refused.
    if (acc == INT64_MIN) return false;
    acc = -acc;
  }
  out = acc;
  return true;
}

bool parseNumberText(std::string_view text, double& out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::string_view rest = text.substr(i);
  // Only the whole words count; "infinity" falls through and fails for lack of digits.
  if (equalsNoCase(rest, "nan")) {
    out = negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (equalsNoCase(rest, "inf")) {
    out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  // Validate the form and copy it without underscores for the conversion.
  std::string clean;
  clean.reserve(text.size());
  // A plus sign is dropped because std::from_chars does not accept one in front of the number.
  if (negative) clean.push_back('-');
  size_t intDigits = 0, fracDigits = 0;
  auto takeDigits = [&](size_t& count) {
    while (i < text.size()) {
      char c = text[i];
      if (isDigit(c)) {
        clean.push_back(c);
        ++count;
      } else if (c == '_' && i > 0 && isDigit(text[i - 1])) {
        // skipped
      } else {
        break;
      }
      ++i;
    }
  };
  takeDigits(intDigits);
  if (i < text.size() && text[i] == '.') {
    clean.push_back('.');
    ++i;
    takeDigits(fracDigits);
  }
  // One side of the point may be empty, so ".5" and "5." are numbers, but "." is not.
  if (intDigits == 0 && fracDigits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    clean.push_back('e');
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) clean.push_back(text[i++]);
    size_t expDigits = 0;
    takeDigits(expDigits);
    if (expDigits == 0) return false;
  }
  if (i != text.size()) return false;
  double value = 0;
  auto res = std::from_chars(clean.data(), clean.data() + clean.size(), value);
  if (res.ptr != clean.data() + clean.size()) return false;
  // Out-of-range magnitudes read as infinity or zero rather than failing.
  if (res.ec == std::errc::result_out_of_range) {
    // std::from_chars leaves value unchanged when out of range, so a second conversion supplies
    // the result; "1e999" becomes infinity.
    value = std::strtod(clean.c_str(), nullptr);
  }
  out = value;
  return true;
}

namespace {

NumOrder orderOf(int64_t a, int64_t b) {
  return a < b ? NumOrder::noLess : (a > b ? NumOrder::noGreater : NumOrder::noEqual);
}

// Restores the order after the operands were swapped for a call; equal and unordered read the same
// both ways.
NumOrder flipped(NumOrder o) {
  if (o == NumOrder::noLess) return NumOrder::noGreater;
  if (o == NumOrder::noGreater) return NumOrder::noLess;
  return o;
}

}  // namespace

NumOrder compareIntegerDouble(int64_t i, double d) {
  if (std::isnan(d)) return NumOrder::noUnordered;
  constexpr double kTwo63 = 9223372036854775808.0;
  // Both bounds are exact doubles. -2^63 is itself an int64, hence the strict test on the lower
  // side; infinities are settled here too.
  if (d >= kTwo63) return NumOrder::noLess;
  if (d < -kTwo63) return NumOrder::noGreater;
  // |d| < 2^63: its whole part is an exact int64 and d minus it is exact.
  const auto whole = static_cast<int64_t>(d);
  // Comparing whole parts as integers avoids rounding i: as a double, 9007199254740993 would equal
  // 9007199254740992. For 3 against 3.5 the whole parts tie and the fraction 0.5 decides for less.
  if (NumOrder o = orderOf(i, whole); o != NumOrder::noEqual) return o;
  const double fraction = d - static_cast<double>(whole);
  return fraction > 0 ? NumOrder::noLess : (fraction < 0 ? NumOrder::noGreater : NumOrder::noEqual);
}

NumOrder compareNumberTexts(std::string_view a, std::string_view b) {
  int64_t ia, ib;
  const bool intA = parseIntegerText(a, ia), intB = parseIntegerText(b, ib);
  if (intA && intB) return orderOf(ia, ib);
  double da, db;
  if (!parseNumberText(a, da) || !parseNumberText(b, db)) return NumOrder::noNotNumbers;
  if (intA) return compareIntegerDouble(ia, db);
  if (intB) return flipped(compareIntegerDouble(ib, da));
  if (da < db) return NumOrder::noLess;
  if (da > db) return NumOrder::noGreater;
  if (da == db) return NumOrder::noEqual;
  // Reached only when at least one side is NaN.
  return NumOrder::noUnordered;
}

NumberText::NumberText(std::string_view text) {
  isInt = parseIntegerText(text, i);
  isNum = isInt || parseNumberText(text, d);
  if (isInt) d = static_cast<double>(i);
}

// Follows the two-text overload step by step, so the two must be changed together to keep giving
// the same order.
NumOrder compareNumberTexts(std::string_view a, const NumberText& b) {
  int64_t ia;
  const bool intA = parseIntegerText(a, ia);
  if (intA && b.isInt) return orderOf(ia, b.i);
  double da;
  if (!parseNumberText(a, da) || !b.isNum) return NumOrder::noNotNumbers;
  if (intA) return compareIntegerDouble(ia, b.d);
  if (b.isInt) return flipped(compareIntegerDouble(b.i, da));
  if (da < b.d) return NumOrder::noLess;
  if (da > b.d) return NumOrder::noGreater;
  if (da == b.d) return NumOrder::noEqual;
  return NumOrder::noUnordered;
}

}  // namespace velmora
