/*
 * Reads texts as 64-bit integers or doubles and compares two texts by the numbers they hold. The
 * integer reader works without floating point, so no digit is lost; the float reader checks the
 * form itself and leaves only the conversion to the library. compareNumberTexts tries integers
 * first and falls back to doubles when either text is not one.
 */
#include "velmoradb/exec/eval_numbers.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

namespace velmora {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Only text is folded to lower case, so lowerWord must already be lower case.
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

// out is written only on success; callers may rely on its old value after a false.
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
    // "1_000" reads as 1000 and "1_" as 1, while "_1" and "1__0" fail.
    if (c == '_' && i > 0 && isDigit(text[i - 1])) continue;
    if (!isDigit(c)) return false;
    int digit = c - '0';
    // Tests before multiplying, as signed overflow is undefined. With acc at -922337203685477580 a
    // digit 8 reaches INT64_MIN exactly, while a digit 9 is refused.
    if (acc < (INT64_MIN + digit) / 10) return false;
    acc = acc * 10 - digit;
    anyDigit = true;
  }
  if (!anyDigit) return false;
  if (!negative) {
    // 9223372036854775808 without a minus has no int64 value, and negating acc would overflow.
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
  // A plus sign is dropped because std::from_chars does not accept a leading one.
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
  // "5." and ".5" pass, while "", "+" and "." have no digit and fail.
  if (intDigits == 0 && fracDigits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    clean.push_back('e');
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) clean.push_back(text[i++]);
    size_t expDigits = 0;
    takeDigits(expDigits);
    if (expDigits == 0) return false;
  }
  // Whatever takeDigits stopped at must be the end: "1.2.3", "1 " and "1._5" fail here.
  if (i != text.size()) return false;
  double value = 0;
  auto res = std::from_chars(clean.data(), clean.data() + clean.size(), value);
  if (res.ptr != clean.data() + clean.size()) return false;
  // Out-of-range magnitudes read as infinity or zero rather than failing.
  if (res.ec == std::errc::result_out_of_range) {
    // std::from_chars leaves value unchanged when out of range, so "1e999" would stay 0 without
    // this second reading, which gives infinity.
    value = std::strtod(clean.c_str(), nullptr);
  }
  out = value;
  return true;
}

NumOrder compareNumberTexts(std::string_view a, std::string_view b) {
  int64_t ia, ib;
  if (parseIntegerText(a, ia) && parseIntegerText(b, ib)) {
    return ia < ib ? NumOrder::noLess : (ia > ib ? NumOrder::noGreater : NumOrder::noEqual);
  }
  double da, db;
  if (!parseNumberText(a, da) || !parseNumberText(b, db)) return NumOrder::noNotNumbers;
  if (da < db) return NumOrder::noLess;
  if (da > db) return NumOrder::noGreater;
  if (da == db) return NumOrder::noEqual;
  // Less, greater and equal all fail only when a NaN takes part.
  return NumOrder::noUnordered;
}

}  // namespace velmora
