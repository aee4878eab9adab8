// Kind names, checked field access and text forms of the engine's wire values.
#include "velmoradb/protocol/wire.h"

#include <array>
#include <cstring>

#include "velmoradb/core/errors.h"
#include "velmoradb/core/float_text.h"

namespace velmora {

namespace {

// Indexed by the kind's ordinal, so the order must follow FieldKind. The size comes from
// maxFieldKindCode, 13 + 1 = 14 names; a name too many does not compile, while a missing one would
// leave an empty text at the end.
constexpr std::array<std::string_view, maxFieldKindCode + 1> kindNames = {
    "fkNull",    "fkBool",   "fkInt8",  "fkInt16", "fkInt32",  "fkInt64",  "fkFloat32",
    "fkFloat64", "fkString", "fkBytes", "fkArray", "fkObject", "fkVector", "fkJson",
};

}  // namespace

std::string_view toString(FieldKind kind) {
  // A kind cast from an unchecked byte can lie past the table, so 14 and above give "fkUnknown"
  // instead of an out-of-range read.
  auto code = static_cast<size_t>(kind);
  return code < kindNames.size() ? kindNames[code] : std::string_view("fkUnknown");
}

std::ostream& operator<<(std::ostream& os, FieldKind kind) { return os << toString(kind); }

void WireValue::wrongField(const char* field) const {
  throw ValueError(std::string("field ") + field + " does not belong to a value of kind " +
                   std::string(toString(kind())));
}

namespace {

template <typename F>
bool sameBits(F a, F b) {
  // Comparing bytes differs from == in two cases: a NaN equals a NaN with the same bits, and 0.0
  // does not equal -0.0.
  return std::memcmp(&a, &b, sizeof(F)) == 0;
}

bool sameFloats(const std::vector<float>& a, const std::vector<float>& b) {
  // The sizes must agree first, since the loop indexes both vectors by the length of a.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!sameBits(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

bool operator==(const WireValue& a, const WireValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case FieldKind::fkFloat32:
      return sameBits(a.float32Val(), b.float32Val());
    case FieldKind::fkFloat64:
      return sameBits(a.float64Val(), b.float64Val());
    case FieldKind::fkVector:
      return sameFloats(a.vecVal(), b.vecVal());
    default:
      // Arrays and objects compare element by element through this same operator, so floats nested
      // in them are compared by bits too. Object fields compare in sequence, so the same fields in
      // another order are unequal.
      return a.data_ == b.data_;
  }
}

std::string wireValueToString(const WireValue& v) {
  switch (v.kind()) {
    case FieldKind::fkNull:
      // NULL and an empty string give the same text, so a caller that must tell them apart has to
      // look at the kind.
      return "";
    case FieldKind::fkBool:
      return v.boolVal() ? "true" : "false";
    case FieldKind::fkInt8:
      // to_string takes the int8_t as an int, so 65 prints as "65" and not as the character A.
      return std::to_string(v.int8Val());
    case FieldKind::fkInt16:
      return std::to_string(v.int16Val());
    case FieldKind::fkInt32:
      return std::to_string(v.int32Val());
    case FieldKind::fkInt64:
      return std::to_string(v.int64Val());
    case FieldKind::fkFloat32:
      return formatFloat32(v.float32Val());
    case FieldKind::fkFloat64:
      return formatFloat64(v.float64Val());
    case FieldKind::fkString:
      return v.strVal();
    case FieldKind::fkJson:
      return v.jsonVal();
    case FieldKind::fkBytes:
      return "<bytes:" + std::to_string(v.bytesVal().size()) + ">";
    case FieldKind::fkArray:
      return "<array:" + std::to_string(v.arrayVal().size()) + ">";
    case FieldKind::fkObject:
      return "<object:" + std::to_string(v.objVal().size()) + ">";
    case FieldKind::fkVector:
      return "<vector:" + std::to_string(v.vecVal().size()) + ">";
  }
  // Reached only when the kind is none of the enumeration's members, as each of them returns
  // above.
  return "";
}

}  // namespace velmora
