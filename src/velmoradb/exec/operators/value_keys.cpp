/*
 * Turns values into text keys that compare equal when the values do, across integer, float and
 * numeric text; appended keys can be chained for several columns.
 */
#include "velmoradb/exec/operators/value_keys.h"

#include <cmath>
#include <cstdint>

#include "velmoradb/core/float_text.h"
#include "velmoradb/exec/eval_numbers.h"
#include "velmoradb/exec/row_values.h"

namespace velmora {

std::string numberAwareKey(std::string_view text) {
  int64_t i;
  if (parseIntegerText(text, i)) return "i" + std::to_string(i);
  double d;
  if (parseNumberText(text, d)) {
    // Whole floats share the integer form, so 5.0 gives "i5"; the bound keeps the cast inside
    // int64_t.
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) {
      return "i" + std::to_string(static_cast<int64_t>(d));
    }
    return "f" + formatFloat64(d);
  }
  std::string out = "s";
  out += text;
  return out;
}

bool isNullValue(const Value& v) {
  return v.kind() == ValueKind::vkNull || (v.kind() == ValueKind::vkString && v.strVal() == kNullText);
}

void appendValueKey(std::string& key, const Value& v) {
  if (isNullValue(v)) {
    // Cannot be mistaken for a value's part, which starts with a digit.
    key += "N;";
    return;
  }
  std::string part = v.kind() == ValueKind::vkString ? numberAwareKey(v.strVal()) : numberAwareKey(valueToString(v));
  // The length keeps neighbours apart: "a","bc" gives "2:sa3:sbc", "ab","c" gives "3:sab2:sc".
  key += std::to_string(part.size());
  key += ':';
  key += part;
}

}  // namespace velmora
