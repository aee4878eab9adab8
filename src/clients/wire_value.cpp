// Kind names, checked field access and text forms of wire values.
#include "clients/wire_value.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "clients/errors.h"

namespace velmora::client {

namespace {

// Indexed by the numeric kind code, so the order must follow the codes. A new kind needs its name
// at the matching position.
constexpr std::array<std::string_view, maxFieldKindCode + 1> kindNames = {
    "fkNull",    "fkBool",   "fkInt8",  "fkInt16", "fkInt32",  "fkInt64",  "fkFloat32",
    "fkFloat64", "fkString", "fkBytes", "fkArray", "fkObject", "fkVector", "fkJson",
};

// Lays out the shortest digits of a finite non-zero magnitude. `sci` is the
// scientific text of std::to_chars ("d.ddde+XX"), which already holds the
// shortest digit string at the value's own precision.
std::string layoutDigits(std::string_view sci, int minPoint, int maxPoint) {
  // Drops the point and keeps the digits: 1234.5 arrives as "1.2345e+03" and yields "12345" with
  // exponent 3.
  size_t ePos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, ePos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  std::string_view expText = sci.substr(ePos + 1);
  // std::from_chars accepts a minus sign but not a plus, so a leading plus would leave exp10 at 0.
  if (!expText.empty() && expText[0] == '+') expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exp10);
  // The value is 0.D x 10^p.
  const int n = static_cast<int>(digits.size());
  // p is where the decimal point falls, counted from the start of the digits; 1234.5 has p = 4.
  const int p = exp10 + 1;
  std::string out;
  if (p >= minPoint && p <= maxPoint) {
    // Three plain layouts: 0.00001 has p = -4 and gets four zeros after the point; 1234.5 is split
    // inside its digits; 1500 has digits "15" and p = 4, so two zeros and ".0" are added.
    if (p <= 0) {
      out = "0.";
      out.append(static_cast<size_t>(-p), '0');
      out += digits;
    } else if (p < n) {
      out = digits.substr(0, p) + "." + digits.substr(p);
    } else {
      out = digits;
      out.append(static_cast<size_t>(p - n), '0');
      out += ".0";
    }
    return out;
  }
  // Outside the window one digit stands before the point. The exponent is p - 1, with an explicit
  // sign and no padding: "2.5e+20", "1e-8".
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(p - 1 < 0 ? '-' : '+');
  out += std::to_string(std::abs(p - 1));
  return out;
}

template <typename F>
std::string formatFloat(F x, int minPoint, int maxPoint) {
  // NaN is tested before the sign is taken, so it prints without one. Infinity and zero must also
  // leave early, as layoutDigits expects an exponent and non-zero digits; negative zero prints
  // "-0.0".
  if (std::isnan(x)) return "nan";
  std::string sign = std::signbit(x) ? "-" : "";
  if (std::isinf(x)) return sign + "inf";
  if (x == 0) return sign + "0.0";
  char buf[64];
  // Without a precision argument, to_chars gives the fewest digits that read back to the same F.
  // Keeping the type matters: 0.1f prints as 0.1, whereas widened to double it would show its
  // rounding error.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  return sign + layoutDigits(std::string_view(buf, res.ptr - buf), minPoint, maxPoint);
}

}  // namespace

std::string_view toString(FieldKind kind) {
  auto code = static_cast<size_t>(kind);
  // The bound check covers an enum value cast from an unlisted number, which would otherwise index
  // past the table.
  return code < kindNames.size() ? kindNames[code] : std::string_view("fkUnknown");
}

std::ostream& operator<<(std::ostream& os, FieldKind kind) { return os << toString(kind); }

void WireValue::wrongField(const char* field) const {
  throw ValueError(std::string("field ") + field + " does not belong to a value of kind " +
                   std::string(toString(kind())));
}

namespace {

// Unlike ==, this makes a NaN equal to an identical NaN and tells 0.0 from -0.0.
template <typename F>
bool sameBits(F a, F b) {
  return std::memcmp(&a, &b, sizeof(F)) == 0;
}

bool sameFloats(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!sameBits(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

bool operator==(const WireValue& a, const WireValue& b) {
  // Kinds must match first: an int8 1 and an int32 1 are unequal, and the accessors below are then
  // called on both sides for the kind they hold.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case FieldKind::fkFloat32:
      return sameBits(a.float32Val(), b.float32Val());
    case FieldKind::fkFloat64:
      return sameBits(a.float64Val(), b.float64Val());
    case FieldKind::fkVector:
      return sameFloats(a.vecVal(), b.vecVal());
    default:
      return a.data_ == b.data_;
  }
}

// Plain notation runs from 1e-7 (p = -6) to below 1e17 (p = 17); 1e17 itself prints as "1e+17".
std::string formatFloat64(double x) { return formatFloat(x, -6, 17); }

// The window is narrower for single precision: 1e-5 prints as "0.00001", 1e-6 as "1e-6" and 1e9 as
// "1e+9".
std::string formatFloat32(float x) { return formatFloat(x, -4, 9); }

// Meant for display, not for reading back: null and an empty string both give empty text, strings
// and JSON come out unquoted, and containers show just their element or byte count, such as
// "<array:3>".
std::string wireValueToString(const WireValue& v) {
  switch (v.kind()) {
    case FieldKind::fkNull:
      return "";
    case FieldKind::fkBool:
      return v.boolVal() ? "true" : "false";
    case FieldKind::fkInt8:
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
  return "";
}

}  // namespace velmora::client
