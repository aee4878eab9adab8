/*
 * Checks how expressions get a typed result when columns are stored as text. Most tests parse a
 * SQL fragment, evaluate it against a small row and compare one string holding both kind and text,
 * so an integer that comes back as a float fails even if the number is equal. Later tests turn to
 * output, where a column keeps its stored text unless the typed value would print as the same
 * characters. The text \N stands for NULL throughout, in rows going in and in results coming out.
 */
#include "velmoradb/exec/eval/eval_typed.h"

#include <gtest/gtest.h>

#include <cmath>

#include "eval_test_util.h"
#include "velmoradb/core/errors.h"

namespace velmora {
namespace {

using evaltest::sqlExpr;
using evaltest::textRow;

// Kind and text of a value, e.g. "vkInt64 42".
std::string show(const Value& v) { return toString(v.kind()) + " " + valueToString(v); }

// Evaluates without a context (the nullptr), so these expressions can depend only on their
// literals and the given row.
std::string eval(std::string_view sql, const ValueRow& row = {}) { return show(evalExpr(sqlExpr(sql), nullptr, row)); }

// Only numbers and the NULL marker get a kind of their own from their text. Underscores between
// digits are accepted, while a leading space or trailing letters leave the whole text a string.
// 9223372036854775808 is one past the int64 maximum, so it becomes a float instead of wrapping or
// failing.
TEST(EvalExprTyped, ColumnTextsAreTypedByTheirForm) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"42", "vkInt64 42"},
      {"-7", "vkInt64 -7"},
      {"1_000", "vkInt64 1000"},
      {"4.5", "vkFloat64 4.5"},
      {"1e3", "vkFloat64 1000.0"},
      {"1.0", "vkFloat64 1.0"},
      {"nan", "vkFloat64 nan"},
      {"9223372036854775808", "vkFloat64 9.223372036854776e+18"},
      {"", "vkString "},
      {"true", "vkString true"},
      {" 42", "vkString  42"},
      {"12abc", "vkString 12abc"},
      {"\\N", "vkNull \\N"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eval("c", textRow({{"c", c.text}})), c.want) << c.text;
  }
}

// The value's kind in the row does not decide the result's kind; its text does. A bool arrives as
// the text true, which the form rules leave a string, while the float 3 is written 3.0 and so is
// read as a float again.
TEST(EvalExprTyped, RowValuesOfOtherKindsReadBackThroughTheirText) {
  ValueRow row;
  row["i32"] = Value::ofInt32(5);
  row["json"] = Value::ofJson("{}");
  row["b"] = Value::ofBool(true);
  row["f"] = Value::ofFloat64(3);
  row["n"] = Value();
  EXPECT_EQ(eval("i32", row), "vkString ");
  EXPECT_EQ(eval("json", row), "vkString ");
  EXPECT_EQ(eval("b", row), "vkString true");
  EXPECT_EQ(eval("f", row), "vkFloat64 3.0");
  EXPECT_EQ(eval("n", row), "vkNull \\N");
}

// The order is the full dotted name, then the bare column name, then the packed texts under $key
// and $value. With both t.c and c present, t.c answers 1; with c alone the same expression answers
// 2.
TEST(EvalExprTyped, ColumnLookupOrder) {
  EXPECT_EQ(eval("t.c", textRow({{"t.c", "1"}, {"c", "2"}})), "vkInt64 1");
  EXPECT_EQ(eval("t.c", textRow({{"c", "2"}})), "vkInt64 2");
  EXPECT_EQ(eval("t.c", textRow({{"$key", "c=5"}})), "vkInt64 5");
  // "$key" names another column first: the stored row text is not consulted
  // for c, and neither is the rest of the key.
  EXPECT_EQ(eval("c", textRow({{"$key", "a=1:c=5"}, {"$value", "x=1"}})), "vkNull \\N");
  // The key text is split at its first equals sign only, so everything after it, 1:c=5, is the
  // value of a, and that does not read as a number.
  EXPECT_EQ(eval("a", textRow({{"$key", "a=1:c=5"}})), "vkString 1:c=5");
  EXPECT_EQ(eval("name", textRow({{"$key", "id=1"}, {"$value", "name=Ann,age=\\\\N"}})), "vkString Ann");
  // The literal is two backslashes and an N once C++ has read it: inside packed row text the NULL
  // marker is stored with its backslash doubled, and it must still come out as NULL.
  EXPECT_EQ(eval("age", textRow({{"$key", "id=1"}, {"$value", "name=Ann,age=\\\\N"}})), "vkNull \\N");
  EXPECT_EQ(eval("missing", textRow({{"a", "1"}})), "vkNull \\N");
  EXPECT_EQ(show(evalExpr(nullptr, nullptr, ValueRow{})), "vkNull \\N");
  // A field expression with no path names no column, so it gives NULL even though the row has an
  // entry under the empty name.
  auto emptyPath = newIRExpr(IRExprKind::irekField, FieldKind::fkString);
  EXPECT_EQ(show(evalExpr(emptyPath, nullptr, textRow({{"", "1"}}))), "vkNull \\N");
}

// A requested type acts as a filter and not as a conversion: 4.5 asked for as an integer gives
// NULL, not 4. Bool differs, since TRUE in capitals gives false and not NULL. Json sets no limit
// here, so 7 is typed by its form.
TEST(EvalExprTyped, StrictResultTypes) {
  EXPECT_EQ(show(typeColumnText("42", FieldKind::fkInt64)), "vkInt64 42");
  EXPECT_EQ(show(typeColumnText("4.5", FieldKind::fkInt64)), "vkNull \\N");
  EXPECT_EQ(show(typeColumnText("4.5", FieldKind::fkFloat64)), "vkFloat64 4.5");
  EXPECT_EQ(show(typeColumnText("x", FieldKind::fkFloat64)), "vkNull \\N");
  EXPECT_EQ(show(typeColumnText("true", FieldKind::fkBool)), "vkBool true");
  EXPECT_EQ(show(typeColumnText("TRUE", FieldKind::fkBool)), "vkBool false");
  EXPECT_EQ(show(typeColumnText("1", FieldKind::fkNull)), "vkNull \\N");
  EXPECT_EQ(show(typeColumnText("7", FieldKind::fkJson)), "vkInt64 7");
}

TEST(EvalExprTyped, Arithmetic) {
  const ValueRow row = textRow({{"one", "1"}, {"two", "2"}, {"five", "5"}, {"nul", "\\N"}});
  struct Case {
    const char* sql;
    const char* want;
  };
  // Plus joins two strings but gives NULL for a string and a number, even when the string looks
  // numeric. Division gives a float even when it is exact (6 / 2 is 3.0), and a zero divisor of
  // either sign gives NULL. The remainder takes the sign of the left operand, so -7 % 3 is -1 and
  // 7 % -3 is 1. Negating 0.0 must keep the sign, which computing 0.0 - x would lose.
  const std::vector<Case> cases = {
      {"'a' + 'b'", "vkString ab"},
      {"one + two", "vkInt64 3"},
      {"'1' + 2", "vkNull \\N"},
      {"TRUE + 1", "vkNull \\N"},
      {"nul + 1", "vkNull \\N"},
      {"9223372036854775807.0 + 1", "vkFloat64 9.223372036854776e+18"},
      {"7 - 10", "vkInt64 -3"},
      {"'a' - 'b'", "vkNull \\N"},
      {"3 * 1.5", "vkFloat64 4.5"},
      {"7 / 2", "vkFloat64 3.5"},
      {"6 / 2", "vkFloat64 3.0"},
      {"1 / 0", "vkNull \\N"},
      {"1.5 / 0.0", "vkNull \\N"},
      {"1 / -0.0", "vkNull \\N"},
      {"7 % 0", "vkNull \\N"},
      {"7.5 % 2", "vkNull \\N"},
      {"-7 % 3", "vkInt64 -1"},
      {"7 % -3", "vkInt64 1"},
      {"-five", "vkInt64 -5"},
      {"-'5'", "vkNull \\N"},
      {"-(0.0)", "vkFloat64 -0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.sql, row), c.want) << c.sql;
}

TEST(EvalExprTyped, Power) {
  // Builds the irPow node by hand around two parsed operands, so the test reaches the operator
  // without going through SQL syntax for it.
  auto pow = [](IRExprPtr l, IRExprPtr r) {
    auto e = newIRExpr(IRExprKind::irekBinary);
    e->binOp = IRBinOp::irPow;
    e->binLeft = std::move(l);
    e->binRight = std::move(r);
    return show(evalExpr(e, nullptr, ValueRow{}));
  };
  EXPECT_EQ(pow(sqlExpr("2"), sqlExpr("10")), "vkFloat64 1024.0");
  EXPECT_EQ(pow(sqlExpr("2"), sqlExpr("'x'")), "vkNull \\N");
  // Unlike division by zero, which gives NULL, power passes on the floating-point answer: infinity
  // here, and nan for the root of a negative number below.
  EXPECT_EQ(pow(sqlExpr("0"), sqlExpr("-1")), "vkFloat64 inf");
  EXPECT_EQ(pow(sqlExpr("-8"), sqlExpr("0.5")), "vkFloat64 nan");
}

TEST(EvalExprTyped, IntegerOverflowRaises) {
  // The smallest int64 is supplied as column text, which types as an integer. It has no positive
  // counterpart, so negating it must raise. Its remainder by -1 needs care as well, because in C++
  // that operation is undefined when the quotient does not fit.
  const ValueRow row = textRow({{"lo", "-9223372036854775808"}, {"m1", "-1"}});
  // Each case leaves the int64 range: the maximum plus one, the minimum less one
  // (-9223372036854775807 - 2), 2^62 doubled to 2^63, and the negated minimum.
  for (const char* sql : {"9223372036854775807 + 1", "-9223372036854775807 - 2", "4611686018427387904 * 2", "-lo"}) {
    try {
      evalExpr(sqlExpr(sql), nullptr, row);
      ADD_FAILURE() << sql << " did not raise";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "over- or underflow") << sql;
    }
  }
  // The smallest integer modulo -1 is its mathematical remainder.
  EXPECT_EQ(eval("lo % m1", row), "vkInt64 0");
}

TEST(EvalExprTyped, HandOverResultsAreStrings) {
  EXPECT_EQ(eval("1 < 2"), "vkString true");
  EXPECT_EQ(eval("1 = 2"), "vkString false");
  // A condition's answer is a string, so arithmetic over it has no number.
  EXPECT_EQ(eval("(1 = 1) + 1"), "vkNull \\N");
  EXPECT_EQ(eval("(1 < 2) + 'x'"), "vkString truex");
  // An unknown condition is NULL itself, so it does not join texts either.
  for (const char* sql :
       {"1 = NULL", "NULL <> NULL", "NULL > 10", "NOT NULL", "NULL AND 'true'", "NULL OR 'false'"}) {
    EXPECT_EQ(eval(sql), "vkNull \\N") << sql;
  }
  EXPECT_EQ(eval("(NULL > 10) + 'x'"), "vkNull \\N");
  // One known side can settle the answer: false AND unknown is false, and true OR unknown is true.
  // The loop above holds the opposite pairings, which stay NULL.
  EXPECT_EQ(eval("NULL AND 'false'"), "vkString false");
  EXPECT_EQ(eval("NULL OR 'true'"), "vkString true");
}

TEST(EvalExprTyped, TextEvaluatedOperandsOfArithmeticAreTypedByTheirForm) {
  const ValueRow row = textRow({{"a", "3"}, {"nul", "\\N"}});
  struct Case {
    const char* sql;
    const char* want;
  };
  // With a = 3 the first CASE yields 3, which must become an integer again for the product to be
  // the integer 6. The last case adds 0 to the int64 maximum and expects every digit back, which a
  // detour through a double would round.
  const std::vector<Case> cases = {
      {"CASE WHEN a > 1 THEN a ELSE 0 END * 2", "vkInt64 6"},
      {"CASE WHEN a > 5 THEN a ELSE 0.5 END + 1", "vkFloat64 1.5"},
      {"-(CASE WHEN a > 1 THEN 2.5 END)", "vkFloat64 -2.5"},
      {"CASE WHEN a > 1 THEN 'x' END + 'y'", "vkString xy"},
      // A NULL from the text evaluator is NULL, not the text it is written as.
      {"CASE WHEN a > 5 THEN 'x' END + 'y'", "vkNull \\N"},
      {"CASE WHEN a > 5 THEN 1 END + 1", "vkNull \\N"},
      {"CASE WHEN nul IS NULL THEN 9223372036854775807 END + 0", "vkInt64 9223372036854775807"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.sql, row), c.want) << c.sql;
  // Overflow raises on this path too, so a CASE operand is no way around the integer range check.
  EXPECT_THROW(eval("CASE WHEN a > 1 THEN 9223372036854775807 END + 1", row), ValueError);
}

// There is no row here, so a column name evaluates to NULL and is returned as its marker text.
TEST(EvalNodeToString, EvaluatesConstantExpressions) {
  EXPECT_EQ(evalNodeToString(evaltest::sqlExprNode("1 + 2")), "3");
  EXPECT_EQ(evalNodeToString(evaltest::sqlExprNode("1 / 2")), "0.5");
  EXPECT_EQ(evalNodeToString(evaltest::sqlExprNode("NULL")), "\\N");
  EXPECT_EQ(evalNodeToString(evaltest::sqlExprNode("some_column")), "\\N");
}

TEST(EvalColumnForOutput, KeepsStoredTextThatWouldNotRenderBack) {
  const ValueRow row = textRow({{"a", "01234"}, {"b", "1.50"}, {"c", "+5"}, {"d", "42"}, {"e", "2.5"},
                                {"f", "1e3"}, {"g", "\\N"}, {"h", "word"}});
  // Makes a fresh EvalRow over the same row for each call, so no lookup can depend on an earlier
  // one.
  auto out = [&](const char* name) {
    EvalRow view(row);
    return show(evalColumnForOutput(*sqlExpr(name), nullptr, view));
  };
  // As a number this would print as 1234 and lose the leading zero. Likewise 1.50 would print as
  // 1.5, +5 as 5 and 1e3 as 1000.0, so all four stay strings.
  EXPECT_EQ(out("a"), "vkString 01234");
  EXPECT_EQ(out("b"), "vkString 1.50");
  EXPECT_EQ(out("c"), "vkString +5");
  EXPECT_EQ(out("f"), "vkString 1e3");
  EXPECT_EQ(out("d"), "vkInt64 42");
  EXPECT_EQ(out("e"), "vkFloat64 2.5");
  EXPECT_EQ(out("g"), "vkNull \\N");
  EXPECT_EQ(out("h"), "vkString word");
  EXPECT_EQ(out("zz"), "vkNull \\N");
}

// The internal $key entry is carried over like an ordinary column, and NULL becomes its marker
// text instead of being dropped.
TEST(RowToStringTable, RendersEveryValue) {
  ValueRow row;
  row["n"] = Value();
  row["i"] = Value::ofInt64(3);
  row["$key"] = Value::ofString("id=1");
  TextRow t = rowToStringTable(row);
  EXPECT_EQ(t.at("n"), "\\N");
  EXPECT_EQ(t.at("i"), "3");
  EXPECT_EQ(t.at("$key"), "id=1");
}

// A column as the projection returns it: the typed value where it renders
// back to the stored text, else the text as stored.
TEST(EvalExprTyped, ColumnsForOutputKeepTextsTheirValuesWouldNotRenderBack) {
  struct Case {
    std::string text;
    FieldKind type;
    std::string want;
  };
  // The column type matters as well as the text: 5 in a float column would print as 5.0, and in a
  // bool column it would not come back as 5, so both keep the string. A null-typed column gives
  // NULL whatever its text. Int32 columns still produce int64 values.
  const std::vector<Case> cases = {
      {"42", FieldKind::fkString, "vkInt64 42"},
      {"-7", FieldKind::fkInt64, "vkInt64 -7"},
      {"0", FieldKind::fkInt32, "vkInt64 0"},
      {"-9223372036854775808", FieldKind::fkString, "vkInt64 -9223372036854775808"},
      {"-0", FieldKind::fkString, "vkString -0"},
      {"007", FieldKind::fkInt64, "vkString 007"},
      {"+5", FieldKind::fkString, "vkString +5"},
      {"1_000", FieldKind::fkString, "vkString 1_000"},
      {"9223372036854775808", FieldKind::fkString, "vkString 9223372036854775808"},
      {"1.0", FieldKind::fkString, "vkFloat64 1.0"},
      {"5", FieldKind::fkFloat64, "vkString 5"},
      {"5", FieldKind::fkBool, "vkString 5"},
      {"true", FieldKind::fkBool, "vkBool true"},
      {"5", FieldKind::fkNull, "vkNull \\N"},
      {"", FieldKind::fkString, "vkString "},
      {"\\N", FieldKind::fkInt64, "vkNull \\N"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(columnTextForOutput(c.text, c.type)), c.want)
        << c.text << " " << toString(c.type);
  }
}

}  // namespace
}  // namespace velmora
