// The engine's wire values: kind codes and names, checked field access,
// copies that own their contents, and text forms.
#include "velmoradb/protocol/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "velmoradb/core/errors.h"

namespace velmora {
namespace {

TEST(ProtocolWireValue, KindCodesAndNames) {
  // The index in this list is the kind's numeric code, so the order matters as much as the
  // spelling.
  const std::vector<std::string> names = {
      "fkNull",    "fkBool",   "fkInt8",  "fkInt16", "fkInt32",  "fkInt64",  "fkFloat32",
      "fkFloat64", "fkString", "fkBytes", "fkArray", "fkObject", "fkVector", "fkJson"};
  // Codes start at 0, so the largest code is one less than the number of names. A kind added
  // without a name here stops the test before the loop.
  ASSERT_EQ(names.size(), size_t{maxFieldKindCode} + 1);
  for (size_t code = 0; code < names.size(); ++code) {
    std::ostringstream os;
    os << static_cast<FieldKind>(code);
    EXPECT_EQ(os.str(), names[code]);
  }
  EXPECT_EQ(static_cast<int>(FieldKind::fkJson), 13);
  EXPECT_EQ(static_cast<int>(FieldKind::fkString), 8);
}

TEST(ProtocolWireValue, TextForms) {
  // Null and the empty string share the text "", so the text can't be turned back into a value.
  // The float widths differ: 1e10 prints as 1e+10 in 32 bits and as 10000000000.0 in 64. Bytes and
  // containers show only their size, and an object with a repeated key counts both entries.
  const std::vector<std::pair<WireValue, std::string>> cases = {
      {WireValue::null(), ""},
      {WireValue::ofBool(false), "false"},
      {WireValue::ofInt8(-128), "-128"},
      {WireValue::ofInt16(32767), "32767"},
      {WireValue::ofInt32(std::numeric_limits<int32_t>::min()), "-2147483648"},
      {WireValue::ofInt64(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {WireValue::ofFloat32(1e10f), "1e+10"},
      {WireValue::ofFloat64(1e10), "10000000000.0"},
      {WireValue::ofFloat64(1.5e-9), "1.5e-9"},
      {WireValue::ofFloat64(-std::numeric_limits<double>::infinity()), "-inf"},
      {WireValue::ofString(""), ""},
      {WireValue::ofString("O'Brien"), "O'Brien"},
      {WireValue::ofJson("{\"a\":1}"), "{\"a\":1}"},
      {WireValue::ofBytes({1, 2, 3}), "<bytes:3>"},
      {WireValue::ofArray({}), "<array:0>"},
      {WireValue::ofObject({{"a", WireValue::null()}, {"a", WireValue::null()}}), "<object:2>"},
      {WireValue::ofVector({1, 2, 3}), "<vector:3>"},
  };
  for (const auto& [value, text] : cases) {
    // Adds the kind to a failure, since some rows have the same or an empty text.
    EXPECT_EQ(wireValueToString(value), text) << toString(value.kind());
  }
}

TEST(ProtocolWireValue, FieldsBelongToTheirKind) {
  WireValue v = WireValue::ofString("x");
  EXPECT_EQ(v.strVal(), "x");
  // String and JSON values both carry text, but each accessor accepts only its own kind and throws
  // otherwise.
  EXPECT_THROW(v.jsonVal(), ValueError);
  EXPECT_THROW(v.int64Val(), ValueError);
  EXPECT_THROW(WireValue().boolVal(), ValueError);
  EXPECT_EQ(WireValue().kind(), FieldKind::fkNull);
}

TEST(ProtocolWireValue, CopiesOwnTheirContents) {
  WireValue inner = WireValue::ofObject({{"k", WireValue::ofVector({0.5f})}});
  WireValue outer = WireValue::ofArray({inner, WireValue::ofInt64(1)});
  // Copied before both sources are overwritten, so contents shared with `inner` or `outer` would
  // show up as changes in the checks below.
  WireValue copy = outer;
  inner = WireValue::null();
  outer = WireValue::ofBool(true);
  // Asserted first, because the next line indexes into the array.
  ASSERT_EQ(copy.arrayVal().size(), 2u);
  EXPECT_EQ(copy.arrayVal()[0].objVal()[0].second.vecVal(), std::vector<float>{0.5f});
  EXPECT_EQ(copy, WireValue::ofArray({WireValue::ofObject({{"k", WireValue::ofVector({0.5f})}}),
                                      WireValue::ofInt64(1)}));
  EXPECT_FALSE(copy == outer);
  // Value equality treats two NaNs as equal, unlike == on doubles, so a value holding NaN still
  // equals its own copy.
  EXPECT_EQ(WireValue::ofFloat64(std::nan("")), WireValue::ofFloat64(std::nan("")));
}

}  // namespace
}  // namespace velmora
