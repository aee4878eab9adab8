// Kind names and the shared helpers of wire values.
#include "velmoradb/protocol/wire_value.h"

#include <array>

namespace velmora {

namespace {

// The position is the wire code: entry 0 is "fkNull" and entry 13 "fkJson". A new kind needs its
// name here at the same position as in FieldKind, and a raised maxFieldKindCode.
constexpr std::array<std::string_view, maxFieldKindCode + 1> kindNames = {
    "fkNull",    "fkBool",   "fkInt8",  "fkInt16", "fkInt32",  "fkInt64",  "fkFloat32",
    "fkFloat64", "fkString", "fkBytes", "fkArray", "fkObject", "fkVector", "fkJson",
};

}  // namespace

std::string_view toString(FieldKind kind) {
  auto code = static_cast<size_t>(kind);
  // Codes from 14 up have no entry and give "fkUnknown".
  return code < kindNames.size() ? kindNames[code] : std::string_view("fkUnknown");
}

std::ostream& operator<<(std::ostream& os, FieldKind kind) { return os << toString(kind); }

namespace wire_detail {

// Element order counts, and two empty vectors are equal. One differing bit, such as the sign of a
// zero, makes the vectors unequal.
bool sameFloats(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!sameBits(a[i], b[i])) return false;
  }
  return true;
}

std::string wrongFieldMessage(const char* field, FieldKind kind) {
  return std::string("field ") + field + " does not belong to a value of kind " +
         std::string(toString(kind));
}

}  // namespace wire_detail

}  // namespace velmora
