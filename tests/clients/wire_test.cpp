// Frame building, value decoding and text forms of the wire protocol.
#include "clients/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "clients/errors.h"
#include "clients/fake_server.h"

namespace velmora::client {
namespace {

using testing::encodeValue;

// The list holds ints because a braced list of chars would reject constants such as 0xFF as
// narrowing. The cast keeps the low byte.
Bytes hex(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// Decodes one value and also checks that it used up the whole input, so a decoder that stops early
// fails even when the value looks right.
WireValue decodeAll(const Bytes& bytes) {
  size_t pos = 0;
  WireValue v = deserializeValue(bytes, pos);
  EXPECT_EQ(pos, bytes.size());
  return v;
}

TEST(WireFrames, QueryAndCloseFramesHaveTheirExactBytes) {
  Bytes query = makeQueryMessage(0, "SELECT 1");
  // The header is kind 2, length 0x0D and request id 0. The length counts the payload only: four
  // bytes of string length, eight characters and the closing zero, 13 in all.
  EXPECT_EQ(query,
            hex({0, 0, 0, 2, 0, 0, 0, 0x0D, 0, 0, 0, 0, 0, 0, 0, 8}) + "SELECT 1" + hex({0}));
  EXPECT_EQ(buildMessage(MessageKind::mkClose, 0, ""), hex({0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Request ids and lengths are big-endian.
  EXPECT_EQ(buildMessage(MessageKind::mkQuery, 0x01020304, "ab"),
            hex({0, 0, 0, 2, 0, 0, 0, 2, 1, 2, 3, 4}) + "ab");
}

TEST(WireFrames, IntegerReadersAreBigEndianAndBounded) {
  // Twelve bytes: four for the 32-bit read and eight for the 64-bit one. Both numbers have their
  // top bit set, so a reader that sign-extends single bytes would give a wrong result.
  Bytes b = hex({0x80, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE});
  size_t pos = 0;
  EXPECT_EQ(readUint32(b, pos), 0x80000001u);
  EXPECT_EQ(readUint64(b, pos), 0xFFFFFFFFFFFFFFFEull);
  EXPECT_EQ(pos, 12u);
  EXPECT_THROW(readUint32(b, pos), IndexError);
  // Four bytes are needed from position 10, but only 10 and 11 exist. The error names the first
  // missing index, 12, and not the position where the read began.
  pos = 10;
  try {
    readUint32(b, pos);
    FAIL();
  } catch (const IndexError& e) {
    EXPECT_STREQ(e.what(), "index 12 not in 0 .. 11");
  }
  pos = 0;
  try {
    readString("", pos);
    FAIL();
  } catch (const IndexError& e) {
    // The upper bound is the size minus one, computed as a signed number, so empty input gives -1
    // and not a huge unsigned value.
    EXPECT_STREQ(e.what(), "index 0 not in 0 .. -1");
  }
}

struct DecodeCase {
  const char* name;
  Bytes bytes;
  WireValue value;
  std::string text;
};

TEST(WireValues, DecodesWireBytesToValueAndText) {
  // Integers, lengths and counts are big-endian, but floats and vector elements are little-endian:
  // 1.5f is 0x3FC00000 and travels as 00 00 C0 3F. Any nonzero bool byte, such as 2, reads as
  // true. An object is an ordered list of fields, so a repeated name keeps both entries and counts
  // as two.
  const std::vector<DecodeCase> cases = {
      {"null", hex({0}), WireValue::null(), ""},
      {"bool true from 2", hex({1, 2}), WireValue::ofBool(true), "true"},
      {"bool false", hex({1, 0}), WireValue::ofBool(false), "false"},
      {"int8", hex({2, 0x80}), WireValue::ofInt8(-128), "-128"},
      {"int16", hex({3, 0xFF, 0xFE}), WireValue::ofInt16(-2), "-2"},
      {"int32 min", hex({4, 0x80, 0, 0, 0}),
       WireValue::ofInt32(std::numeric_limits<int32_t>::min()), "-2147483648"},
      {"int64 -1", hex({5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), WireValue::ofInt64(-1),
       "-1"},
      {"float32 little-endian", hex({6, 0, 0, 0xC0, 0x3F}), WireValue::ofFloat32(1.5f), "1.5"},
      {"float64 one", hex({7, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}), WireValue::ofFloat64(1.0), "1.0"},
      {"empty string", hex({8, 0, 0, 0, 0}), WireValue::ofString(""), ""},
      {"string", hex({8, 0, 0, 0, 2}) + "hi", WireValue::ofString("hi"), "hi"},
      {"bytes", hex({9, 0, 0, 0, 3, 0, 0xFF, 7}), WireValue::ofBytes({0, 0xFF, 7}), "<bytes:3>"},
      {"empty array", hex({0x0A, 0, 0, 0, 0}), WireValue::ofArray({}), "<array:0>"},
      {"object with a repeated name",
       hex({0x0B, 0, 0, 0, 2, 0, 0, 0, 1}) + "a" + hex({2, 1, 0, 0, 0, 1}) + "a" + hex({2, 2}),
       WireValue::ofObject({{"a", WireValue::ofInt8(1)}, {"a", WireValue::ofInt8(2)}}),
       "<object:2>"},
      {"vector", hex({0x0C, 0, 0, 0, 3, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40}),
       WireValue::ofVector({1, 2, 3}), "<vector:3>"},
      {"json", hex({0x0D, 0, 0, 0, 7}) + "{\"a\":1}", WireValue::ofJson("{\"a\":1}"), "{\"a\":1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WireValue v = decodeAll(c.bytes);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(wireValueToString(v), c.text);
  }
}

TEST(WireValues, EveryKindRoundTrips) {
  // The samples favour edge values: numeric limits, negative zero, the smallest subnormal float, a
  // string with a zero byte inside, and nested containers. NaN is included too, so the comparison
  // below relies on WireValue equality treating a decoded NaN as equal, unlike == on doubles.
  const std::vector<WireValue> values = {
      WireValue::null(),
      WireValue::ofBool(true),
      WireValue::ofInt8(std::numeric_limits<int8_t>::min()),
      WireValue::ofInt16(std::numeric_limits<int16_t>::min()),
      WireValue::ofInt32(std::numeric_limits<int32_t>::max()),
      WireValue::ofInt64(std::numeric_limits<int64_t>::min()),
      WireValue::ofFloat32(-0.0f),
      WireValue::ofFloat32(std::numeric_limits<float>::denorm_min()),
      WireValue::ofFloat64(std::nan("")),
      WireValue::ofFloat64(-std::numeric_limits<double>::infinity()),
      WireValue::ofString(std::string("nul\0inside", 10)),
      WireValue::ofBytes({1, 2, 0, 255}),
      WireValue::ofArray({WireValue::ofInt8(1),
                          WireValue::ofArray({WireValue::null(), WireValue::ofString("x")})}),
      WireValue::ofObject({{"k", WireValue::ofVector({0.5f})},
                           {"", WireValue::ofObject({{"k", WireValue::ofJson("[]")}})}}),
      WireValue::ofVector({-1.25f, 3e38f}),
      WireValue::ofJson("{\"a\": [1, 2]}"),
  };
  // One slot for each kind code from 0 to maxFieldKindCode. A kind added without a sample value
  // above leaves its slot false and fails the last check.
  std::vector<bool> seen(maxFieldKindCode + 1);
  for (const auto& v : values) {
    SCOPED_TRACE(std::string(toString(v.kind())));
    seen[static_cast<size_t>(v.kind())] = true;
    EXPECT_EQ(decodeAll(encodeValue(v)), v);
  }
  for (size_t k = 0; k < seen.size(); ++k) EXPECT_TRUE(seen[k]) << "kind " << k << " not covered";
}

TEST(WireValues, EveryTruncationIsAnIndexError) {
  WireValue v = WireValue::ofArray(
      {WireValue::ofInt64(7), WireValue::ofString("abc"), WireValue::ofFloat64(2.5),
       WireValue::ofObject({{"n", WireValue::ofVector({1, 2})}}), WireValue::ofBytes({9})});
  Bytes full = encodeValue(v);
  // Tries each proper prefix, from empty input to one byte short. The full length is left out
  // because it decodes successfully.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    size_t pos = 0;
    EXPECT_THROW(deserializeValue(std::string_view(full).substr(0, cut), pos), IndexError)
        << "cut at " << cut;
  }
}

TEST(WireValues, MalformedValuesFail) {
  size_t pos = 0;
  try {
    deserializeValue(hex({0x0E}), pos);
    FAIL();
  } catch (const RangeError& e) {
    EXPECT_STREQ(e.what(), "value 14 out of range 0 .. 13");
  }
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Each value announces more than its bytes can supply. The counts of 0xFFFFFFFF must end in an
  // IndexError, not in an attempt to reserve memory for that many elements.
  const std::vector<Case> indexCases = {
      {"string says 10, 4 left", hex({8, 0, 0, 0, 10}) + "abcd"},
      {"float64 short", hex({7, 0, 0, 0, 0, 0, 0, 0xF0})},
      {"huge array count", hex({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0})},
      {"huge vector count", hex({0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})},
      {"huge bytes length", hex({9, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"huge object count", hex({0x0B, 0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const auto& c : indexCases) {
    // Every case starts at the beginning, wherever the failed decode before it left the position.
    pos = 0;
    EXPECT_THROW(deserializeValue(c.bytes, pos), IndexError) << c.name;
  }
}

// Builds the given number of arrays, each holding the next as its single element, with a null in
// the innermost. That is five bytes for a level and one for the null.
Bytes nestedArrays(size_t levels) {
  Bytes out;
  for (size_t i = 0; i < levels; ++i) out += hex({0x0A, 0, 0, 0, 1});
  return out + hex({0});
}

TEST(WireValues, NestingDepthIsBounded) {
  // The limit is inclusive: exactly maxValueDepth arrays around a null are accepted, and one more
  // is refused.
  EXPECT_EQ(decodeAll(nestedArrays(maxValueDepth)).kind(), FieldKind::fkArray);
  size_t pos = 0;
  EXPECT_THROW(deserializeValue(nestedArrays(maxValueDepth + 1), pos), RangeError);
  // Far deeper input fails the same way instead of exhausting the stack.
  pos = 0;
  EXPECT_THROW(deserializeValue(nestedArrays(200000), pos), RangeError);
}

TEST(WireValues, FieldsOfAnotherKindCannotBeRead) {
  WireValue v = WireValue::ofInt64(5);
  EXPECT_EQ(v.int64Val(), 5);
  // Getters do not convert between kinds. The value 5 would fit in 32 bits, yet reading it as an
  // int32 throws; likewise a string that contains JSON text is not a JSON value.
  EXPECT_THROW(v.int32Val(), ValueError);
  EXPECT_THROW(WireValue::null().strVal(), ValueError);
  EXPECT_THROW(WireValue::ofString("{}").jsonVal(), ValueError);
  EXPECT_EQ(toString(FieldKind::fkNull), "fkNull");
  EXPECT_EQ(toString(FieldKind::fkJson), "fkJson");
  EXPECT_EQ(toString(FieldKind::fkFloat32), "fkFloat32");
}

TEST(WireValues, FloatTextForms) {
  struct Case {
    double value;
    std::string text64;
  };
  // Whole numbers in plain form keep a trailing ".0". The switch to exponent form lies between
  // 1e16 and 1e17 for large values and between 1e-7 and 1e-8 for small ones. A positive exponent
  // carries a plus sign, and exponents are not padded with zeros.
  const std::vector<Case> doubles = {
      {3, "3.0"},
      {0.001, "0.001"},
      {1e16, "10000000000000000.0"},
      {1e17, "1e+17"},
      {1e18, "1e+18"},
      {1e20, "1e+20"},
      {1.5e-9, "1.5e-9"},
      {1e10, "10000000000.0"},
      {0.1, "0.1"},
      {1e-6, "0.000001"},
      {1e-7, "0.0000001"},
      {1e-8, "1e-8"},
      {123.456, "123.456"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0 / 3, "0.3333333333333333"},
      {1.2345e300, "1.2345e+300"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : doubles) EXPECT_EQ(formatFloat64(c.value), c.text64) << c.text64;
  struct Case32 {
    float value;
    std::string text;
  };
  // Floats switch to exponent form earlier than doubles: between 1e8 and 1e9, and between 1e-5 and
  // 1e-6. The digits are the shortest for a float, so 0.1f gives "0.1" and not the longer digits
  // it has as a double.
  const std::vector<Case32> floats = {
      {1e10f, "1e+10"},      {1e9f, "1e+9"},  {1e8f, "100000000.0"},       {0.1f, "0.1"},
      {1e-5f, "0.00001"},    {1e-6f, "1e-6"}, {16777216.0f, "16777216.0"}, {-0.0f, "-0.0"},
      {3.14159f, "3.14159"},
  };
  for (const auto& c : floats) EXPECT_EQ(formatFloat32(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace velmora::client
