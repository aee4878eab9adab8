// Vector text reading and row id text.
#include "velmoradb/exec/rows/vector_text.h"

#include "velmoradb/exec/rows/number_text.h"

namespace velmora {

namespace {

// Takes a plain char, which std::isspace cannot do for negative values, and does not depend on the
// locale.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view strip(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Skipped parts leave no gap, so the result can be shorter than the list: "[1, x, 2.5,]" gives 1
// and 2.5.
std::vector<float> parseVectorString(std::string_view text) {
  std::vector<float> result;
  std::string_view t = strip(text);
  if (t.empty()) return result;
  if (t.size() >= 2 &&
      ((t.front() == '[' && t.back() == ']') || (t.front() == '(' && t.back() == ')'))) {
    t = t.substr(1, t.size() - 2);
  }
  size_t start = 0;
  // After a trailing comma start equals the size; that last round sees an empty part, finds no
  // comma and ends the loop.
  while (start <= t.size()) {
    size_t comma = t.find(',', start);
    size_t end = comma == std::string_view::npos ? t.size() : comma;
    std::string_view part = strip(t.substr(start, end - start));
    double v = 0;
    if (!part.empty() && parseNumberText(part, v)) result.push_back(static_cast<float>(v));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return result;
}

// Later "=" signs stay in the result: "id=a=b" gives "a=b".
std::string realIdFromKey(std::string_view key) {
  size_t eq = key.find('=');
  return std::string(eq == std::string_view::npos ? key : key.substr(eq + 1));
}

}  // namespace velmora
