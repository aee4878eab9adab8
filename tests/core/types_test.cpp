// Cell values: the text form of every kind at its edge values, value
// semantics of copies and moves, and the guarded payload access.
#include "velmoradb/core/types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "velmoradb/core/errors.h"

namespace velmora {
namespace {

struct TextCase {
  const char* what;
  Value value;
  const char* text;
};

// Fills the fields directly, with no calendar arithmetic, so years such as 0 and -9 can be tested.
// The offset is given on its own and is not looked up from the zone.
Value dateTime(int64_t year, int month, int day, int h, int m, int s,
               std::shared_ptr<const TimeZone> zone, int32_t offset) {
  DateTime dt;
  dt.year = year;
  dt.month = month;
  dt.monthday = day;
  dt.hour = h;
  dt.minute = m;
  dt.second = s;
  dt.timezone = std::move(zone);
  dt.utcOffset = offset;
  return Value::ofDateTime(dt);
}

TEST(ValueText, EdgeValuesOfEveryKind) {
  const double dmin = std::numeric_limits<double>::denorm_min();
  const float fmax = std::numeric_limits<float>::max();
  // The zone names are labels here: Berlin appears with both 3600 and 0. With offset 0 the text
  // ends in +00:00 for it and in Z for utcZone(), so the zone decides between the two.
  const auto berlin = std::make_shared<const TimeZone>(TimeZone{"Europe/Berlin"});
  const auto india = std::make_shared<const TimeZone>(TimeZone{"Asia/Kolkata"});
  const auto newfoundland = std::make_shared<const TimeZone>(TimeZone{"America/St_Johns"});
  // Years up to 0 are counted back as 1 - year: 0 prints as 0001 and -9 as 0010, with no era mark.
  // Years above 9999 get a plus sign. For the identifier, time 0x0123456789ABCDEF is stored low
  // byte first as EF CD AB 89 67 45 23 01, and bytes 4 to 7 give the leading 67452301. Vectors
  // print with the digits of single precision, so 0.1f is 0.1.
  const std::vector<TextCase> cases = {
      {"null", Value(), "\\N"},
      {"empty string", Value::ofString(""), ""},
      {"string as stored", Value::ofString("it's \"x\"\n"), "it's \"x\"\n"},
      {"true", Value::ofBool(true), "true"},
      {"false", Value::ofBool(false), "false"},
      {"int8 min is a number", Value::ofInt8(-128), "-128"},
      {"int8 max", Value::ofInt8(127), "127"},
      {"int16 min", Value::ofInt16(-32768), "-32768"},
      {"int32 min", Value::ofInt32(std::numeric_limits<int32_t>::min()), "-2147483648"},
      {"int64 min", Value::ofInt64(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {"int64 zero", Value::ofInt64(0), "0"},
      {"bytes", Value::ofBytes({1, 2, 255}), "<bytes>"},
      {"empty bytes", Value::ofBytes({}), "<bytes>"},
      {"json as stored", Value::ofJson("{\"a\": [1,2]}"), "{\"a\": [1,2]}"},
      // Double precision.
      {"1.0", Value::ofFloat64(1.0), "1.0"},
      {"0.1", Value::ofFloat64(0.1), "0.1"},
      {"1/3", Value::ofFloat64(1.0 / 3), "0.3333333333333333"},
      {"1e-6", Value::ofFloat64(1e-6), "0.000001"},
      {"1e-7 lowest plain", Value::ofFloat64(1e-7), "0.0000001"},
      {"1e-8", Value::ofFloat64(1e-8), "1e-8"},
      {"2^53", Value::ofFloat64(9007199254740992.0), "9007199254740992.0"},
      {"1e16 highest plain", Value::ofFloat64(1e16), "10000000000000000.0"},
      {"1e17", Value::ofFloat64(1e17), "1e+17"},
      {"1.2345678901234568e18", Value::ofFloat64(1.2345678901234568e18), "1.2345678901234568e+18"},
      {"123456.789", Value::ofFloat64(123456.789), "123456.789"},
      {"100", Value::ofFloat64(100), "100.0"},
      {"-2.5", Value::ofFloat64(-2.5), "-2.5"},
      {"1.5e300", Value::ofFloat64(1.5e300), "1.5e+300"},
      {"smallest subnormal", Value::ofFloat64(dmin), "5e-324"},
      {"-1e-300", Value::ofFloat64(-1e-300), "-1e-300"},
      {"negative zero", Value::ofFloat64(-0.0), "-0.0"},
      {"zero", Value::ofFloat64(0.0), "0.0"},
      {"nan", Value::ofFloat64(std::nan("")), "nan"},
      {"negative nan", Value::ofFloat64(-std::nan("")), "nan"},
      {"inf", Value::ofFloat64(HUGE_VAL), "inf"},
      {"-inf", Value::ofFloat64(-HUGE_VAL), "-inf"},
      // Single precision, from its own digits.
      {"f 0.1", Value::ofFloat32(0.1f), "0.1"},
      {"f 1/3", Value::ofFloat32(1.0f / 3), "0.33333334"},
      {"f 1e8", Value::ofFloat32(1e8f), "100000000.0"},
      {"f 123456789", Value::ofFloat32(123456789.0f), "123456790.0"},
      {"f 1e9", Value::ofFloat32(1e9f), "1e+9"},
      {"f 1e10", Value::ofFloat32(1e10f), "1e+10"},
      {"f 1e-5", Value::ofFloat32(1e-5f), "0.00001"},
      {"f 2.5e-5", Value::ofFloat32(2.5e-5f), "0.000025"},
      {"f 1e-6", Value::ofFloat32(1e-6f), "1e-6"},
      {"f max", Value::ofFloat32(fmax), "3.4028235e+38"},
      {"f -0", Value::ofFloat32(-0.0f), "-0.0"},
      {"f nan", Value::ofFloat32(std::nanf("")), "nan"},
      {"f -inf", Value::ofFloat32(-HUGE_VALF), "-inf"},
      // Containers.
      {"array", Value::ofArray({Value::ofInt64(1), Value::ofString("a"), Value()}), "@[1, a, \\N]"},
      {"nested array",
       Value::ofArray({Value::ofArray({Value::ofInt64(1), Value::ofInt64(2)}), Value::ofInt64(3)}),
       "@[@[1, 2], 3]"},
      {"empty array", Value::ofArray({}), "@[]"},
      {"empty object", Value::ofObject({}), "@[]"},
      {"object", Value::ofObject({{"a", Value::ofInt64(1)}}), "@[(\"a\", 1)]"},
      {"object string value unquoted", Value::ofObject({{"b", Value::ofString("x")}}), "@[(\"b\", x)]"},
      {"object repeated name in order",
       Value::ofObject({{"k", Value::ofInt64(2)}, {"k", Value::ofBool(true)}}),
       "@[(\"k\", 2), (\"k\", true)]"},
      {"object name escapes", Value::ofObject({{"q\"'\\\a\t\n\x1b\x01\x7f", Value()}}),
       "@[(\"q\\\"\\'\\\\\\a\\t\\n\\e\\x01\\x7F\", \\N)]"},
      {"object name high bytes unchanged", Value::ofObject({{"\xc3\xa9\xff", Value::ofInt8(1)}}),
       "@[(\"\xc3\xa9\xff\", 1)]"},
      {"vector", Value::ofVector({1.0f, 0.5f}), "@[1.0, 0.5]"},
      {"vector single precision digits", Value::ofVector({0.1f, 1e10f}), "@[0.1, 1e+10]"},
      // Identifier: bytes 4..7 of time, fuzz, count, little-endian each.
      {"uuid", Value::ofUuid({0x0123456789ABCDEFLL, 0x11223344, -1}), "6745230144332211ffffffff"},
      // Date-times.
      {"utc", dateTime(2024, 1, 2, 3, 4, 5, utcZone(), 0), "2024-01-02T03:04:05Z"},
      {"one hour east", dateTime(2024, 1, 2, 3, 4, 5, berlin, 3600), "2024-01-02T03:04:05+01:00"},
      {"half hours east", dateTime(2024, 1, 2, 3, 4, 5, india, 19800), "2024-01-02T03:04:05+05:30"},
      {"west", dateTime(2024, 1, 2, 3, 4, 5, newfoundland, -12600), "2024-01-02T03:04:05-03:30"},
      {"zero offset not utc", dateTime(2024, 1, 2, 3, 4, 5, berlin, 0), "2024-01-02T03:04:05+00:00"},
      {"small year padded", dateTime(33, 12, 31, 23, 59, 59, utcZone(), 0), "0033-12-31T23:59:59Z"},
      {"year after 9999", dateTime(12345, 6, 7, 0, 0, 0, utcZone(), 0), "+12345-06-07T00:00:00Z"},
      {"year 0 is 1 of the era before", dateTime(0, 1, 1, 0, 0, 0, utcZone(), 0), "0001-01-01T00:00:00Z"},
      {"year -9", dateTime(-9, 1, 1, 0, 0, 0, utcZone(), 0), "0010-01-01T00:00:00Z"},
      {"never set", Value::ofDateTime(DateTime{}), "Uninitialized DateTime"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toString(c.value), c.text) << c.what;
  }
}

// Position of the decimal point of a finite non-zero text in either notation,
// relative to its first significant digit, and whether it is written plain.
struct Shape {
  bool plain;
  // Digits before the point if positive: 123.4 gives 3. For 0.1 it is 0, and for 0.0000001 it is
  // -6, the count of zeros after the point made negative.
  int point;
};

// Expects finite, non-zero text with a dot or an exponent, which callers ensure by skipping zero,
// infinity and nan; plain whole numbers carry .0, so a dot is present.
Shape shapeOf(const std::string& text) {
  std::string body = text[0] == '-' ? text.substr(1) : text;
  const size_t e = body.find('e');
  // The exponent form has one digit before its point, hence the + 1: 1e-8 gives -7 and 1e+17 gives
  // 18, on the same scale as the plain form.
  if (e != std::string::npos) return {false, std::atoi(body.c_str() + e + 1) + 1};
  const size_t dot = body.find('.');
  // Skips leading zeros and the dot: in 0.00001 the dot is at 1 and the digit at 6, giving -(6 - 1
  // - 1) = -4.
  const size_t first = body.find_first_not_of("0.");
  // For 0.000ddd the point sits before `first`, with the leading zeros after it.
  if (first > dot) return {true, -static_cast<int>(first - dot - 1)};
  return {true, static_cast<int>(dot - first)};
}

TEST(ValueText, RandomFloatsRoundTripInTheirWindow) {
  // A fixed seed gives the same values in each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns cover the whole exponent range evenly, including subnormals, unlike a
    // uniform range of values, where tiny numbers would hardly occur.
    const uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    float f;
    const uint32_t fbits = static_cast<uint32_t>(bits >> 32);
    std::memcpy(&f, &fbits, sizeof f);
    // Zero, infinities and nan have no first digit to place, and nan would not equal itself after
    // the round trip.
    if (std::isfinite(d) && d != 0) {
      const std::string text = toString(Value::ofFloat64(d));
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
      const Shape s = shapeOf(text);
      // Equality of two conditions checks both directions: plain inside the window, exponent
      // outside. For doubles it runs from 1e-7 (point -6) up to, but not including, 1e17 (point
      // 18).
      EXPECT_EQ(s.plain, s.point >= -6 && s.point <= 17) << text;
    }
    if (std::isfinite(f) && f != 0) {
      const std::string text = toString(Value::ofFloat32(f));
      // Read with strtof, because parsing as double and then narrowing rounds twice and could miss
      // by one step.
      EXPECT_EQ(std::strtof(text.c_str(), nullptr), f) << text;
      const Shape s = shapeOf(text);
      // Single precision has a narrower window: 1e-5 has point -4 and 1e8 has point 9, both plain,
      // while 1e-6 and 1e9 fall outside.
      EXPECT_EQ(s.plain, s.point >= -4 && s.point <= 9) << text;
    }
  }
  // Values near the window edges, where random bits seldom land.
  for (int exp = -12; exp <= 22; ++exp) {
    // 9.999 stays just under the next power of ten, so a wrong window shows up here: 9.999e16 is
    // plain and 1e17 is not.
    for (double mantissa : {1.0, 1.5, 9.999}) {
      const double d = mantissa * std::pow(10.0, exp);
      const std::string text = toString(Value::ofFloat64(d));
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
      const Shape s = shapeOf(text);
      EXPECT_EQ(s.plain, s.point >= -6 && s.point <= 17) << text;
      const float f = static_cast<float>(d);
      const std::string ftext = toString(Value::ofFloat32(f));
      EXPECT_EQ(std::strtof(ftext.c_str(), nullptr), f) << ftext;
      const Shape fs = shapeOf(ftext);
      EXPECT_EQ(fs.plain, fs.point >= -4 && fs.point <= 9) << ftext;
    }
  }
}

TEST(ValueText, KindNames) {
  EXPECT_EQ(toString(ValueKind::vkNull), "vkNull");
  EXPECT_EQ(toString(ValueKind::vkDateTime), "vkDateTime");
  EXPECT_EQ(toString(ValueKind::vkVector), "vkVector");
  // 16 matches no kind and yields an empty name instead of raising an error.
  EXPECT_EQ(toString(static_cast<ValueKind>(16)), "");
  EXPECT_EQ(static_cast<int>(ValueKind::vkJson), 12);
  EXPECT_EQ(sizeof(ValueKind), 1u);
}

TEST(ValueSemantics, CopiesAreDeepAndMovesLeaveNull) {
  Value a = Value::ofArray({Value::ofString("x"), Value::ofObject({{"n", Value::ofString("y")}})});
  Value b = a;
  // Changes a nested string, a string inside an object and the length of the list, so a copy
  // shared at any of these depths would show up in a.
  b.arrayVal()[0].strVal() = "changed";
  b.arrayVal()[1].objVal()[0].second.strVal() = "changed";
  b.arrayVal().push_back(Value());
  EXPECT_EQ(toString(a), "@[x, @[(\"n\", y)]]");
  EXPECT_EQ(toString(b), "@[changed, @[(\"n\", changed)], \\N]");

  Value moved = std::move(a);
  // The language promises only some valid state for moved-from standard containers; Value sets a
  // firmer rule, that the source becomes null.
  EXPECT_EQ(a.kind(), ValueKind::vkNull);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.kind(), ValueKind::vkArray);
  Value target = Value::ofInt64(1);
  target = std::move(moved);
  EXPECT_EQ(moved.kind(), ValueKind::vkNull);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(target.arrayVal().size(), 2u);

  DateTime dt = splitDateTime(0, 0, utcZone(), 0);
  Value d1 = Value::ofDateTime(dt);
  Value d2 = d1;
  EXPECT_EQ(d1.dtVal().timezone.get(), d2.dtVal().timezone.get());  // the zone is shared
}

TEST(ValueAccess, ReadingAnotherKindsPayloadRaises) {
  struct Case {
    Value value;
    std::function<void(const Value&)> read;
    const char* message;
  };
  // The kinds are paired with near neighbours: json also holds text and int32 would fit in int64,
  // yet nothing is converted. The message gives the requested field and the actual kind.
  const std::vector<Case> cases = {
      {Value::ofInt64(5), [](const Value& v) { (void)v.strVal(); },
       "field 'strVal' is not accessible for type 'Value' using 'kind = vkInt64'"},
      {Value::ofJson("{}"), [](const Value& v) { (void)v.strVal(); },
       "field 'strVal' is not accessible for type 'Value' using 'kind = vkJson'"},
      {Value::ofInt32(1), [](const Value& v) { (void)v.int64Val(); },
       "field 'int64Val' is not accessible for type 'Value' using 'kind = vkInt32'"},
      {Value(), [](const Value& v) { (void)v.boolVal(); },
       "field 'boolVal' is not accessible for type 'Value' using 'kind = vkNull'"},
      {Value::ofFloat64(1), [](const Value& v) { (void)v.float32Val(); },
       "field 'float32Val' is not accessible for type 'Value' using 'kind = vkFloat64'"},
      {Value::ofVector({}), [](const Value& v) { (void)v.arrayVal(); },
       "field 'arrayVal' is not accessible for type 'Value' using 'kind = vkVector'"},
      {Value::ofArray({}), [](const Value& v) { (void)v.objVal(); },
       "field 'objVal' is not accessible for type 'Value' using 'kind = vkArray'"},
      {Value::ofString("s"), [](const Value& v) { (void)v.dtVal(); },
       "field 'dtVal' is not accessible for type 'Value' using 'kind = vkString'"},
  };
  for (const auto& c : cases) {
    try {
      c.read(c.value);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const KeyError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Writing goes through the same guard; setKind switches the payload.
  Value v;
  // The guard raises before a reference is returned, so nothing is assigned.
  EXPECT_THROW(v.int8Val() = 3, KeyError);
  v.setKind(ValueKind::vkInt8);
  v.int8Val() = 3;
  EXPECT_EQ(toString(v), "3");
  v.setKind(ValueKind::vkString);
  EXPECT_EQ(v.strVal(), "");
}

TEST(DateTimeSplit, InstantsIntoFields) {
  struct Case {
    int64_t seconds;
    // Seconds east of UTC, added to the instant before it is split: 1704164645 - 3600 with 3600
    // gives the same clock time as 1704164645 with 0.
    int32_t offset;
    const char* text;
    // Counts from Monday as 0, so Thursday 1 January 1970 is 3.
    int weekday;
    // Counts from 0: 29 February is 31 + 28 = 59.
    int yearday;
  };
  const auto plusOne = std::make_shared<const TimeZone>(TimeZone{"Europe/Berlin"});
  // Instant -1 must round down to the day before, 23:59:59 on 31 December 1969, not towards zero.
  const std::vector<Case> cases = {
      {0, 0, "1970-01-01T00:00:00Z", 3, 0},
      {1704164645, 0, "2024-01-02T03:04:05Z", 1, 1},
      {951782400, 0, "2000-02-29T00:00:00Z", 1, 59},
      {-1, 0, "1969-12-31T23:59:59Z", 2, 364},
      {1704164645 - 3600, 3600, "2024-01-02T03:04:05+01:00", 1, 1},
      {-62135596800, 0, "0001-01-01T00:00:00Z", 0, 0},
  };
  for (const auto& c : cases) {
    DateTime dt = splitDateTime(c.seconds, 7, c.offset == 0 ? utcZone() : plusOne, c.offset);
    EXPECT_EQ(toString(Value::ofDateTime(dt)), c.text) << c.seconds;
    EXPECT_EQ(dt.weekday, c.weekday) << c.seconds;
    EXPECT_EQ(dt.yearday, c.yearday) << c.seconds;
    EXPECT_EQ(dt.nanosecond, 7);
  }
  // The largest instant plus 3600 does not fit in 64 bits, and signed overflow is undefined, so it
  // has to raise instead of wrapping.
  EXPECT_THROW(splitDateTime(std::numeric_limits<int64_t>::max(), 0, utcZone(), 3600), ValueError);
}

}  // namespace
}  // namespace velmora
