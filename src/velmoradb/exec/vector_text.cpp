// Vector text reading and writing, and row id text.
#include "velmoradb/exec/vector_text.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "velmoradb/core/float_text.h"

namespace velmora {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view strip(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool equalsLower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Copies the digits at `i` to `out`, dropping one underscore directly after
// a digit, and returns how many digits were read.
size_t readDigits(std::string_view t, size_t& i, std::string& out) {
  size_t n = 0;
  while (i < t.size() && isDigit(t[i])) {
    out.push_back(t[i++]);
    ++n;
    if (i < t.size() && t[i] == '_') ++i;
  }
  return n;
}

}  // namespace

bool readDecimalFloat(std::string_view text, double& out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string_view rest = text.substr(i);
  if (equalsLower(rest, "nan")) {
    out = negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (equalsLower(rest, "inf")) {
    out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  std::string clean;
  clean.reserve(text.size() + 1);
  if (negative) clean.push_back('-');
  size_t digits = readDigits(text, i, clean);
  if (i < text.size() && text[i] == '.') {
    clean.push_back(text[i++]);
    digits += readDigits(text, i, clean);
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    clean.push_back('e');
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) clean.push_back(text[i++]);
    if (readDigits(text, i, clean) == 0) return false;
  }
  if (i != text.size()) return false;
  // The cleaned text holds only sign, digits, point and exponent, so strtod
  // reads exactly this grammar (overflow gives an infinity, underflow zero).
  out = std::strtod(clean.c_str(), nullptr);
  return true;
}

std::vector<float> parseVectorString(std::string_view text) {
  std::vector<float> result;
  std::string_view t = strip(text);
  if (t.empty()) return result;
  if (t.size() >= 2 && ((t.front() == '[' && t.back() == ']') || (t.front() == '(' && t.back() == ')'))) {
    t = t.substr(1, t.size() - 2);
  }
  size_t start = 0;
  while (start <= t.size()) {
    size_t comma = t.find(',', start);
    size_t end = comma == std::string_view::npos ? t.size() : comma;
    std::string_view part = strip(t.substr(start, end - start));
    double v = 0;
    if (!part.empty() && readDecimalFloat(part, v)) result.push_back(static_cast<float>(v));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return result;
}

std::string formatVectorText(std::span<const float> vector) {
  std::string out = "[";
  for (size_t i = 0; i < vector.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += formatFloat32(vector[i]);
  }
  out.push_back(']');
  return out;
}

std::string realIdFromKey(std::string_view key) {
  size_t eq = key.find('=');
  return std::string(eq == std::string_view::npos ? key : key.substr(eq + 1));
}

}  // namespace velmora
