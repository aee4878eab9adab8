// Float text: std::to_chars gives the shortest digit string that reads back to
// the same value; this file only places the decimal point.
#include "velmoradb/protocol/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace velmora {
namespace {

// Lays out the digits d1..dn of a value d1.d2...dn * 10^exp10 (the form that
// to_chars' scientific output gives) by the window rule.
std::string layout(bool negative, std::string_view digits, int exp10, int minPoint, int maxPoint) {
  std::string out;
  if (negative) out += '-';
  const int n = static_cast<int>(digits.size());
  const int p = exp10 + 1;  // position of the decimal point after the first digit
  if (p >= minPoint && p <= maxPoint) {
    if (p <= 0) {
      out += "0.";
      out.append(static_cast<size_t>(-p), '0');
      out += digits;
    } else if (p < n) {
      out += digits.substr(0, static_cast<size_t>(p));
      out += '.';
      out += digits.substr(static_cast<size_t>(p));
    } else {
      out += digits;
      out.append(static_cast<size_t>(p - n), '0');
      out += ".0";
    }
    return out;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  const int e = p - 1;
  out += e >= 0 ? '+' : '-';
  out += std::to_string(std::abs(e));
  return out;
}

template <typename F>
std::string format(F x, int minPoint, int maxPoint) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  const bool negative = std::signbit(x);
  char buf[64];
  // Shortest round-trip digits in the form d[.ddd]e(+|-)xx, of the absolute value.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  const size_t ePos = text.find('e');
  std::string digits;
  for (char c : text.substr(0, ePos))
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exp10 = 0;
  std::string_view expText = text.substr(ePos + 1);
  if (!expText.empty() && expText[0] == '+') expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exp10);
  return layout(negative, digits, exp10, minPoint, maxPoint);
}

}  // namespace

std::string formatFloat64(double x) { return format(x, -6, 17); }

std::string formatFloat32(float x) { return format(x, -4, 9); }

}  // namespace velmora
