// The engine's typed cell value `Value`: one of sixteen kinds with the payload
// of that kind only, guarded payload access and the canonical text form.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velmora {

// Ordinals are fixed: they are the variant indexes of the payload below.
enum class ValueKind : uint8_t {
  vkNull,
  vkBool,
  vkInt8,
  vkInt16,
  vkInt32,
  vkInt64,
  vkFloat32,
  vkFloat64,
  vkString,
  vkBytes,
  vkUuid,
  vkDateTime,
  vkJson,
  vkArray,
  vkObject,
  vkVector,
};

// The member name ("vkNull" .. "vkVector"); the empty text for a byte outside 0..15.
std::string toString(ValueKind k);
std::ostream& operator<<(std::ostream& os, ValueKind k);

// Object identifier; its identity is the upper four bytes of `time` followed
// by `fuzz` and `count`, each little-endian.
struct UuidVal {
  int64_t time = 0;
  int32_t fuzz = 0;
  int32_t count = 0;
};

// A shared, immutable time-zone description ("Etc/UTC", "Europe/Berlin", ...).
struct TimeZone {
  std::string name;
};

// The zone named "Etc/UTC", one object shared by every caller.
std::shared_ptr<const TimeZone> utcZone();

// A calendar date-time split into its fields. `monthday` 0 means never set.
// `utcOffset` is in seconds east of UTC (positive for zones ahead of UTC).
// Copies share the zone object.
struct DateTime {
  int32_t nanosecond = 0;  // 0 .. 999,999,999
  int32_t second = 0;
  int32_t minute = 0;
  int32_t hour = 0;
  int32_t monthday = 0;  // 1 .. 31; 0 = never set
  int32_t month = 1;     // 1 .. 12
  int64_t year = 0;      // proleptic Gregorian; year 0 is 1 BC
  int32_t weekday = 0;   // 0 Monday .. 6 Sunday
  int32_t yearday = 0;   // 0 .. 365
  bool isDst = false;
  std::shared_ptr<const TimeZone> timezone;
  int32_t utcOffset = 0;
};

// Splits an instant (seconds since the Unix epoch plus nanoseconds) into the
// fields of the wall time at `utcOffset` seconds east of UTC, in `zone`.
DateTime splitDateTime(int64_t unixSeconds, int32_t nanosecond,
                       std::shared_ptr<const TimeZone> zone, int32_t utcOffset);

class Value;
using ObjectPair = std::pair<std::string, Value>;

// One typed cell. Value semantics: copies are deep (zone objects excepted),
// a moved-from value is vkNull. Reading the payload of another kind raises a
// KeyError "field 'X' is not accessible for type 'Value' using 'kind = vkY'";
// there is no widening on access. No equality or ordering: users compare
// values on their own terms.
class Value {
  using Payload =
      std::variant<std::monostate, bool, int8_t, int16_t, int32_t, int64_t, float, double,
                   std::string, std::vector<uint8_t>, UuidVal, DateTime, std::string,
                   std::vector<Value>, std::vector<ObjectPair>, std::vector<float>>;

  [[noreturn]] void fieldError(const char* field) const;

  template <size_t I>
  std::variant_alternative_t<I, Payload>& get(const char* field) {
    if (payload_.index() != I) fieldError(field);
    return *std::get_if<I>(&payload_);
  }
  template <size_t I>
  const std::variant_alternative_t<I, Payload>& get(const char* field) const {
    if (payload_.index() != I) fieldError(field);
    return *std::get_if<I>(&payload_);
  }

  template <size_t I, typename T>
  static Value make(T&& payload) {
    Value v;
    v.payload_.emplace<I>(std::forward<T>(payload));
    return v;
  }

 public:
  Value() = default;
  Value(const Value&) = default;
  Value& operator=(const Value&) = default;
  Value(Value&& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  ~Value() = default;

  ValueKind kind() const { return static_cast<ValueKind>(payload_.index()); }
  // Switches to `k` with that kind's empty payload (0, false, empty text ...).
  void setKind(ValueKind k);

  static Value ofBool(bool b);
  static Value ofInt8(int8_t i);
  static Value ofInt16(int16_t i);
  static Value ofInt32(int32_t i);
  static Value ofInt64(int64_t i);
  static Value ofFloat32(float f);
  static Value ofFloat64(double f);
  static Value ofString(std::string s);
  static Value ofBytes(std::vector<uint8_t> b);
  static Value ofUuid(UuidVal u);
  static Value ofDateTime(DateTime dt);
  static Value ofJson(std::string json);
  static Value ofArray(std::vector<Value> elems);
  static Value ofObject(std::vector<ObjectPair> pairs);
  static Value ofVector(std::vector<float> v);

  bool isNull() const { return kind() == ValueKind::vkNull; }

  // Guarded payload access, by field name.
  bool& boolVal() { return get<1>("boolVal"); }
  const bool& boolVal() const { return get<1>("boolVal"); }
  int8_t& int8Val() { return get<2>("int8Val"); }
  const int8_t& int8Val() const { return get<2>("int8Val"); }
  int16_t& int16Val() { return get<3>("int16Val"); }
  const int16_t& int16Val() const { return get<3>("int16Val"); }
  int32_t& int32Val() { return get<4>("int32Val"); }
  const int32_t& int32Val() const { return get<4>("int32Val"); }
  int64_t& int64Val() { return get<5>("int64Val"); }
  const int64_t& int64Val() const { return get<5>("int64Val"); }
  float& float32Val() { return get<6>("float32Val"); }
  const float& float32Val() const { return get<6>("float32Val"); }
  double& float64Val() { return get<7>("float64Val"); }
  const double& float64Val() const { return get<7>("float64Val"); }
  std::string& strVal() { return get<8>("strVal"); }
  const std::string& strVal() const { return get<8>("strVal"); }
  std::vector<uint8_t>& bytesVal() { return get<9>("bytesVal"); }
  const std::vector<uint8_t>& bytesVal() const { return get<9>("bytesVal"); }
  UuidVal& uuidVal() { return get<10>("uuidVal"); }
  const UuidVal& uuidVal() const { return get<10>("uuidVal"); }
  DateTime& dtVal() { return get<11>("dtVal"); }
  const DateTime& dtVal() const { return get<11>("dtVal"); }
  std::string& jsonVal() { return get<12>("jsonVal"); }
  const std::string& jsonVal() const { return get<12>("jsonVal"); }
  std::vector<Value>& arrayVal() { return get<13>("arrayVal"); }
  const std::vector<Value>& arrayVal() const { return get<13>("arrayVal"); }
  std::vector<ObjectPair>& objVal() { return get<14>("objVal"); }
  const std::vector<ObjectPair>& objVal() const { return get<14>("objVal"); }
  std::vector<float>& vecVal() { return get<15>("vecVal"); }
  const std::vector<float>& vecVal() const { return get<15>("vecVal"); }

  Payload payload_;
};

// The canonical text form: "\N" for NULL, decimal integers, the system's
// float text, strings and JSON as stored, "<bytes>", 24 hex digits for a
// uuid, yyyy-MM-ddTHH:mm:ss plus zone for a date-time, "@[...]" for arrays,
// objects and vectors.
std::string toString(const Value& v);
std::ostream& operator<<(std::ostream& os, const Value& v);

}  // namespace velmora
