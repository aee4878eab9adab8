// Value construction, kind names, the guarded-access error and the splitting
// of an instant into date-time fields.
#include "velmoradb/core/types.h"

#include "velmoradb/core/errors.h"

namespace velmora {

namespace {

// Builds and moves typed values, names their kinds and turns an instant into calendar fields. The
// kind's ordinal ties it together: it indexes this table, and it is the variant index that setKind
// and the of... constructors fill, so the enum, the table and the variant must keep one order.
// splitDateTime works in whole days with floor division, which keeps instants before 1970 correct.
constexpr const char* kKindNames[] = {
    "vkNull",  "vkBool",    "vkInt8",   "vkInt16",    "vkInt32", "vkInt64",
    "vkFloat32", "vkFloat64", "vkString", "vkBytes",  "vkUuid",  "vkDateTime",
    "vkJson",  "vkArray",   "vkObject", "vkVector",
};

// Floor division and the matching remainder, for negative instants.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so the leap day falls at the end: January and February belong to
  // the year before. For 1970-01-01 this gives y = 1969, era 4, yoe 369, doy 306 and doe 135080,
  // and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::string toString(ValueKind k) {
  // The bound check matters because a ValueKind can be cast from any byte.
  const auto i = static_cast<size_t>(k);
  return i < std::size(kKindNames) ? kKindNames[i] : "";
}

std::ostream& operator<<(std::ostream& os, ValueKind k) { return os << toString(k); }

std::shared_ptr<const TimeZone> utcZone() {
  // A function-local static is built once, even when several threads make the first call together.
  static const auto zone = std::make_shared<const TimeZone>(TimeZone{"Etc/UTC"});
  return zone;
}

DateTime splitDateTime(int64_t unixSeconds, int32_t nanosecond,
                       std::shared_ptr<const TimeZone> zone, int32_t utcOffset) {
  int64_t local = 0;
  // Only the shift to local time can overflow; the error names the unshifted instant.
  if (__builtin_add_overflow(unixSeconds, static_cast<int64_t>(utcOffset), &local))
    throw ValueError("Date-time out of range: " + std::to_string(unixSeconds));
  // Floor division keeps secs in 0..86399. For -1 second at offset 0, days is -1 and secs is
  // 86399, which is 23:59:59 on 1969-12-31.
  const int64_t days = floorDiv(local, 86400);
  const int64_t secs = local - days * 86400;
  // Civil date from a day count (Gregorian, era-based so every int64 day count
  // that comes from seconds stays in range).
  const int64_t z = days + 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // The corrections take out the leap days before dividing by 365. On the last day of an era, doe
  // 146096, plain division would give year 400; here (146096 - 100 + 4 - 1) / 365 is 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);

  DateTime dt;
  dt.nanosecond = nanosecond;
  dt.second = static_cast<int32_t>(secs % 60);
  dt.minute = static_cast<int32_t>(secs / 60 % 60);
  dt.hour = static_cast<int32_t>(secs / 3600);
  dt.monthday = static_cast<int32_t>(d);
  dt.month = static_cast<int32_t>(m);
  dt.year = y;
  // 1970-01-01 was a Thursday (3 when Monday is 0).
  dt.weekday = static_cast<int32_t>(days - floorDiv(days + 3, 7) * 7 + 3);
  // Days are counted from January 1 of the final civil year, since doy above starts in March.
  dt.yearday = static_cast<int32_t>(days - daysFromCivil(y, 1, 1));
  dt.timezone = std::move(zone);
  dt.utcOffset = utcOffset;
  return dt;
}

Value::Value(Value&& other) noexcept : payload_(std::move(other.payload_)) {
  // Moving a variant out leaves its index unchanged, so the source is reset by hand to become
  // vkNull.
  other.payload_.emplace<0>();
}

Value& Value::operator=(Value&& other) noexcept {
  // Without this test, moving a value onto itself would end with the reset below and lose the
  // payload.
  if (this != &other) {
    payload_ = std::move(other.payload_);
    other.payload_.emplace<0>();
  }
  return *this;
}

// Alternatives are chosen by index because std::string and others would be ambiguous by type: text
// is 8 and JSON is 12. Setting the kind a value already has still clears its payload.
void Value::setKind(ValueKind k) {
  switch (k) {
    case ValueKind::vkNull: payload_.emplace<0>(); break;
    case ValueKind::vkBool: payload_.emplace<1>(false); break;
    case ValueKind::vkInt8: payload_.emplace<2>(int8_t{0}); break;
    case ValueKind::vkInt16: payload_.emplace<3>(int16_t{0}); break;
    case ValueKind::vkInt32: payload_.emplace<4>(0); break;
    case ValueKind::vkInt64: payload_.emplace<5>(int64_t{0}); break;
    case ValueKind::vkFloat32: payload_.emplace<6>(0.0f); break;
    case ValueKind::vkFloat64: payload_.emplace<7>(0.0); break;
    case ValueKind::vkString: payload_.emplace<8>(); break;
    case ValueKind::vkBytes: payload_.emplace<9>(); break;
    case ValueKind::vkUuid: payload_.emplace<10>(); break;
    case ValueKind::vkDateTime: payload_.emplace<11>(); break;
    case ValueKind::vkJson: payload_.emplace<12>(); break;
    case ValueKind::vkArray: payload_.emplace<13>(); break;
    case ValueKind::vkObject: payload_.emplace<14>(); break;
    case ValueKind::vkVector: payload_.emplace<15>(); break;
    default: throw ValueError("Invalid value kind: " + std::to_string(static_cast<int>(k)));
  }
}

Value Value::ofBool(bool b) { return make<1>(b); }
Value Value::ofInt8(int8_t i) { return make<2>(i); }
Value Value::ofInt16(int16_t i) { return make<3>(i); }
Value Value::ofInt32(int32_t i) { return make<4>(i); }
Value Value::ofInt64(int64_t i) { return make<5>(i); }
Value Value::ofFloat32(float f) { return make<6>(f); }
Value Value::ofFloat64(double f) { return make<7>(f); }
Value Value::ofString(std::string s) { return make<8>(std::move(s)); }
Value Value::ofBytes(std::vector<uint8_t> b) { return make<9>(std::move(b)); }
Value Value::ofUuid(UuidVal u) { return make<10>(u); }
Value Value::ofDateTime(DateTime dt) { return make<11>(std::move(dt)); }
Value Value::ofJson(std::string json) { return make<12>(std::move(json)); }
Value Value::ofArray(std::vector<Value> elems) { return make<13>(std::move(elems)); }
Value Value::ofObject(std::vector<ObjectPair> pairs) { return make<14>(std::move(pairs)); }
Value Value::ofVector(std::vector<float> v) { return make<15>(std::move(v)); }

void Value::fieldError(const char* field) const {
  throw KeyError(std::string("field '") + field + "' is not accessible for type 'Value' using 'kind = " +
                 toString(kind()) + "'");
}

}  // namespace velmora
