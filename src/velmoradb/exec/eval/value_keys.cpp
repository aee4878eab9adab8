/*
 * Builds text keys under which equal numbers meet and different values stay apart. A leading i, f
 * or s tells integers, other floats and plain texts apart, so the text "i1" becomes "si1" and
 * cannot meet the number 1.
 */
#include "velmoradb/exec/eval/value_keys.h"

#include <cmath>
#include <cstdint>

#include "velmoradb/protocol/float_text.h"
#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/rows/row_values.h"

namespace velmora {

std::string numberAwareKey(std::string_view text) {
  int64_t i;
  if (parseIntegerText(text, i)) return "i" + std::to_string(i);
  double d;
  if (parseNumberText(text, d)) {
    // A whole double within the 64-bit range equals exactly one integer.
    if (std::floor(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      // "1.0" and "1e0" both end here as "i1", the key the integer text "1" gets.
      return "i" + std::to_string(static_cast<int64_t>(d));
    }
    // NaN equals only its own text.
    if (std::isnan(d)) return "s" + std::string(text);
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
    key += "N;";
    return;
  }
  // The length shows where a part ends: "a","bc" gives "2:sa3:sbc" but "ab","c" gives "3:sab2:sc".
  std::string part = v.kind() == ValueKind::vkString ? numberAwareKey(v.strVal()) : numberAwareKey(valueToString(v));
  key += std::to_string(part.size());
  key += ':';
  key += part;
}

}  // namespace velmora
