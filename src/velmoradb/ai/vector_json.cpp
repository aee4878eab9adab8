// JSON array text of vectors with the system's shortest 32-bit float text.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "velmoradb/ai/embed.h"

namespace velmora::ai {

std::string float32Text(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0.0f) return std::signbit(value) ? "-0.0" : "0.0";

  // Scientific to_chars gives the shortest round-trip digits: "d[.ddd]e±xx".
  char buf[64];
  auto [ptr, ec] =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view sci(buf, ec == std::errc() ? static_cast<size_t>(ptr - buf) : 0);
  size_t ePos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, ePos)) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exponent = std::atoi(std::string(sci.substr(ePos + 1)).c_str());

  // The value is 0.D × 10^p.
  const int n = static_cast<int>(digits.size());
  const int p = exponent + 1;
  std::string out = value < 0 ? "-" : "";
  if (p >= -4 && p <= 9) {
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
  out += p - 1 < 0 ? '-' : '+';
  out += std::to_string(std::abs(p - 1));
  return out;
}

std::string vectorToJson(const std::vector<float>& vector) {
  std::string out = "[";
  for (size_t i = 0; i < vector.size(); ++i) {
    if (i > 0) out += ',';
    out += float32Text(vector[i]);
  }
  out += ']';
  return out;
}

}  // namespace velmora::ai
