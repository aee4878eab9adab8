// The canonical text form of a Value, kind by kind.
#include <cstdlib>

#include "velmoradb/protocol/float_text.h"
#include "velmoradb/core/types.h"

namespace velmora {
namespace {

// Writes a value as text by appending to one output string. appendValue switches on the kind,
// hands uuids and date-times to their own helpers and calls itself for the elements of arrays and
// the members of objects, so nesting is as deep as the value. Lower-case digits serve uuids and
// the upper-case ones serve escapes in member names.
constexpr char kHex[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// An object member name in double quotes, with C-style escapes for control
// bytes and quotes; bytes 128 and above are copied unchanged.
void appendQuotedName(std::string& out, const std::string& name) {
  out += '"';
  // The byte must be unsigned: as a signed char, 128 and above would be negative and fall under
  // the c < 32 test below.
  for (unsigned char c : name) {
    switch (c) {
      case 7: out += "\\a"; break;
      case 8: out += "\\b"; break;
      case 9: out += "\\t"; break;
      case 10: out += "\\n"; break;
      case 11: out += "\\v"; break;
      case 12: out += "\\f"; break;
      case 13: out += "\\r"; break;
      case 27: out += "\\e"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 32 || c == 127) {
          // Two digits are written even for small bytes: byte 1 becomes \x01 and byte 31 becomes
          // \x1F.
          out += "\\x";
          out += kHexUpper[c >> 4];
          out += kHexUpper[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Two digits for 0..99; a field outside that range (never produced by
// splitDateTime) is written in full rather than cut.
void appendTwoDigits(std::string& out, int64_t n) {
  if (n < 0 || n > 99) {
    out += std::to_string(n);
    return;
  }
  // The leading zero is kept, so 7 becomes "07".
  out += static_cast<char>('0' + n / 10);
  out += static_cast<char>('0' + n % 10);
}

void appendUuid(std::string& out, const UuidVal& u) {
  // Identity bytes: bytes 4..7 of `time`, then `fuzz`, then `count`, little-endian.
  auto appendLe = [&out](uint64_t bits, int from, int to) {
    // The lowest byte of the range goes out first. With `time` 0x0123456700000000, bytes 4 to 7
    // give "67452301"; a `fuzz` of 1 gives "01000000". The three calls write 4 bytes each, 24
    // digits in all.
    for (int i = from; i < to; ++i) {
      const unsigned b = (bits >> (8 * i)) & 0xFF;
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  };
  appendLe(static_cast<uint64_t>(u.time), 4, 8);
  appendLe(static_cast<uint32_t>(u.fuzz), 0, 4);
  appendLe(static_cast<uint32_t>(u.count), 0, 4);
}

void appendDateTime(std::string& out, const DateTime& dt) {
  // A default-constructed DateTime has day 0 and gets this fixed text in place of a date.
  if (dt.monthday == 0) {
    out += "Uninitialized DateTime";
    return;
  }
  // Year of the era: years before 1 count backwards from 1 BC without a sign.
  const uint64_t yearOfEra = dt.year < 1 ? 1 - static_cast<uint64_t>(dt.year)
                                         : static_cast<uint64_t>(dt.year);
  // Year 0 becomes 1 and year -1 becomes 2. The subtraction is unsigned so that the smallest int64
  // year does not overflow.
  std::string year = std::to_string(yearOfEra);
  // Year 33 is padded to "0033", while 10000 becomes "+10000". The padding length cannot go
  // negative, because this branch has taken the years with more than four digits.
  if (yearOfEra > 9999) {
    out += '+';
  } else {
    out.append(4 - year.size(), '0');
  }
  out += year;
  out += '-';
  appendTwoDigits(out, dt.month);
  out += '-';
  appendTwoDigits(out, dt.monthday);
  out += 'T';
  appendTwoDigits(out, dt.hour);
  out += ':';
  appendTwoDigits(out, dt.minute);
  out += ':';
  appendTwoDigits(out, dt.second);
  // The zone's name decides, not the offset: a zero offset in another zone, or with no zone set,
  // is written as "+00:00".
  if (dt.timezone && dt.timezone->name == "Etc/UTC") {
    out += 'Z';
    return;
  }
  out += dt.utcOffset >= 0 ? '+' : '-';
  // The sign is already out, so hours and minutes come from the magnitude: -19800 gives "-05:30".
  // Seconds left over in the offset are dropped.
  const int64_t abs = std::llabs(static_cast<int64_t>(dt.utcOffset));
  appendTwoDigits(out, abs / 3600);
  out += ':';
  appendTwoDigits(out, abs % 3600 / 60);
}

void appendValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case ValueKind::vkNull: out += "\\N"; break;
    case ValueKind::vkBool: out += v.boolVal() ? "true" : "false"; break;
    case ValueKind::vkInt8: out += std::to_string(static_cast<int>(v.int8Val())); break;
    case ValueKind::vkInt16: out += std::to_string(v.int16Val()); break;
    case ValueKind::vkInt32: out += std::to_string(v.int32Val()); break;
    case ValueKind::vkInt64: out += std::to_string(v.int64Val()); break;
    case ValueKind::vkFloat32: out += formatFloat32(v.float32Val()); break;
    case ValueKind::vkFloat64: out += formatFloat64(v.float64Val()); break;
    case ValueKind::vkString: out += v.strVal(); break;
    case ValueKind::vkBytes: out += "<bytes>"; break;
    case ValueKind::vkUuid: appendUuid(out, v.uuidVal()); break;
    case ValueKind::vkDateTime: appendDateTime(out, v.dtVal()); break;
    case ValueKind::vkJson: out += v.jsonVal(); break;
    // Elements use their own text form, so strings inside an array stay unquoted; an empty array
    // is "@[]".
    case ValueKind::vkArray: {
      out += "@[";
      bool first = true;
      for (const Value& e : v.arrayVal()) {
        if (!first) out += ", ";
        first = false;
        appendValue(out, e);
      }
      out += ']';
      break;
    }
    // Members keep their stored order, as pairs: a member a holding 1 gives @[("a", 1)]. Only the
    // name is quoted, not a string member.
    case ValueKind::vkObject: {
      out += "@[";
      bool first = true;
      for (const auto& [name, member] : v.objVal()) {
        if (!first) out += ", ";
        first = false;
        out += '(';
        appendQuotedName(out, name);
        out += ", ";
        appendValue(out, member);
        out += ')';
      }
      out += ']';
      break;
    }
    case ValueKind::vkVector: {
      out += "@[";
      bool first = true;
      for (float f : v.vecVal()) {
        if (!first) out += ", ";
        first = false;
        out += formatFloat32(f);
      }
      out += ']';
      break;
    }
  }
}

}  // namespace

std::string toString(const Value& v) {
  std::string out;
  appendValue(out, v);
  return out;
}

std::ostream& operator<<(std::ostream& os, const Value& v) { return os << toString(v); }

}  // namespace velmora
