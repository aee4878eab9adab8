/*
 * Checks how a row's stored text turns into values and back. Text made of comma-separated
 * name=value segments with backslash escapes is parsed into a row of texts or of string values,
 * the null spellings are recognised on the decoded text, and values are rendered as text again.
 * The tests call plain functions and share no state, so they can run in any order.
 */
#include "velmoradb/exec/rows/row_values.h"

#include <gtest/gtest.h>

#include <map>

namespace velmora {
namespace {

// An ordered map makes the comparison independent of the order in which a TextRow iterates.
std::map<std::string, std::string> sorted(const TextRow& row) { return {row.begin(), row.end()}; }

TEST(ParseRowData, DecodesSegments) {
  struct Case {
    std::string text;
    std::map<std::string, std::string> want;
  };
  // C++ doubles each backslash, so the literal "a=x\\,y,b=2" is the text a=x\,y,b=2: the escaped
  // comma stays in the value and the bare one splits. A backslash before a character with no
  // escape meaning, or at the end, is kept as it stands.
  const std::vector<Case> cases = {
      {"", {}},
      {"a=1,b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1,,b=2", {{"a", "1"}, {"b", "2"}}},
      {",a=1", {{"a", "1"}}},
      {"a=1,", {{"a", "1"}}},
      {"a=x\\,y,b=2", {{"a", "x,y"}, {"b", "2"}}},
      {"a=x\\=y", {{"a", "x=y"}}},
      {"a=x\\\\y", {{"a", "x\\y"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"junk,a=1", {{"a", "1"}}},
      {"a=", {{"a", ""}}},
      {"=x", {{"", "x"}}},
      {"a=1,a=2", {{"a", "2"}}},
      {"a=\\\\N", {{"a", "\\N"}}},
      {"a=x\\qy", {{"a", "x\\qy"}}},
      {"a=x\\", {{"a", "x\\"}}},
      // Names are trimmed; values keep their blanks, which belong to the data.
      {" a = 1 ,b= 2", {{"a", " 1 "}, {"b", " 2"}}},
      {"a=\\ lead", {{"a", "\\ lead"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sorted(parseRowData(c.text)), c.want) << c.text;
  }
}

TEST(ParseRowData, EscapedBackslashBeforeCommaEndsSegment) {
  // "\\" is one escaped backslash, so the comma after it separates segments.
  EXPECT_EQ(sorted(parseRowData("a=x\\\\,b=1")), (std::map<std::string, std::string>{{"a", "x\\"}, {"b", "1"}}));
}

TEST(ParseRowData, ValueRowsHoldStringsAndKeepNullText) {
  // The text holds two backslashes before N; decoding leaves one, so the value is the null text
  // although its kind is still a string.
  ValueRow row = parseRowDataToValueRow("a=\\\\N,b=7");
  ASSERT_EQ(row.size(), 2u);
  EXPECT_EQ(row.at("a").kind(), ValueKind::vkString);
  EXPECT_EQ(row.at("a").strVal(), "\\N");
  EXPECT_TRUE(isNull(row.at("a").strVal()));
  EXPECT_EQ(row.at("b").strVal(), "7");

  ValueRow fromTable = stringTableToValueRow({{"x", "\\N"}, {"y", ""}});
  EXPECT_EQ(fromTable.at("x").strVal(), "\\N");
  EXPECT_EQ(fromTable.at("y").kind(), ValueKind::vkString);
}

TEST(IsNull, RecognisesTheNullTexts) {
  // Case is ignored for the word null but not for \N, and the whole text has to match, blanks
  // included.
  for (const char* t : {"\\N", "null", "NULL", "nUlL"}) EXPECT_TRUE(isNull(t)) << t;
  for (const char* t : {"", " null", "\\n", "nul", "nulls", "N"}) EXPECT_FALSE(isNull(t)) << t;
}

TEST(ValueToString, RendersEachKind) {
  EXPECT_EQ(valueToString(Value()), "\\N");
  EXPECT_EQ(valueToString(Value::ofBool(true)), "true");
  EXPECT_EQ(valueToString(Value::ofBool(false)), "false");
  EXPECT_EQ(valueToString(Value::ofInt64(-42)), "-42");
  // The smallest int64 has no positive counterpart, so its digits cannot be had by negating it
  // first.
  EXPECT_EQ(valueToString(Value::ofInt64(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(valueToString(Value::ofFloat64(3)), "3.0");
  EXPECT_EQ(valueToString(Value::ofFloat64(0.5)), "0.5");
  EXPECT_EQ(valueToString(Value::ofFloat64(1e20)), "1e+20");
  EXPECT_EQ(valueToString(Value::ofFloat64(1e-7)), "0.0000001");
  EXPECT_EQ(valueToString(Value::ofString("a,b")), "a,b");
  // Kinds the engine never builds render as the empty text.
  EXPECT_EQ(valueToString(Value::ofInt32(5)), "");
  EXPECT_EQ(valueToString(Value::ofJson("{}")), "");
}

TEST(SetText, ReplacesWhateverWasThere) {
  ValueRow row;
  row["a"] = Value::ofInt64(1);
  setText(row, "a", "x");
  EXPECT_EQ(row.at("a").kind(), ValueKind::vkString);
  EXPECT_EQ(row.at("a").strVal(), "x");
}

TEST(EscapeRe, EscapesRegexCharactersOnly) {
  // The percent sign and underscore pass through unescaped, since they mean nothing special in a
  // regular expression.
  EXPECT_EQ(escapeRe("a.b%_(x)"), "a\\.b%_\\(x\\)");
  EXPECT_EQ(escapeRe("50$"), "50\\$");
  EXPECT_EQ(escapeRe("$()*+.?[\\]^{|}"), "\\$\\(\\)\\*\\+\\.\\?\\[\\\\\\]\\^\\{\\|\\}");
  EXPECT_EQ(escapeRe("\xc3\xa9"), "\xc3\xa9");
}

}  // namespace
}  // namespace velmora
