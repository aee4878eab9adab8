#include "velmoradb/exec/eval/eval_text.h"

#include <gtest/gtest.h>

#include "eval_test_util.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/exec/eval/eval_typed.h"

namespace velmora {
namespace {

using evaltest::sqlExpr;

std::string text(std::string_view sql, const TextRow& row = {}, const ExecutionContextPtr& ctx = nullptr) {
  return evalExprOld(sqlExpr(sql), ctx, row);
}

IRExprPtr op(IRBinOp code, IRExprPtr l, IRExprPtr r) {
  auto e = newIRExpr(IRExprKind::irekBinary);
  e->binOp = code;
  e->binLeft = std::move(l);
  e->binRight = std::move(r);
  return e;
}

IRExprPtr unary(IRBinOp code, IRExprPtr operand) {
  auto e = newIRExpr(IRExprKind::irekUnary);
  e->unOp = code;
  e->unExpr = std::move(operand);
  return e;
}

TEST(EvalText, LiteralsAndStar) {
  EXPECT_EQ(evalExprOld(nullptr, nullptr, {}), "");
  EXPECT_EQ(text("NULL"), "\\N");
  EXPECT_EQ(text("3.0"), "3.0");
  EXPECT_EQ(text("TRUE"), "true");
  EXPECT_EQ(text("'abc'"), "abc");
  EXPECT_EQ(text("-12"), "-12");
  EXPECT_EQ(evalExprOld(newIRExpr(IRExprKind::irekStar), nullptr, {}), "*");
}

TEST(EvalText, ColumnLookup) {
  const TextRow joined = {{"t.id", "1"}, {"id", "2"}};
  EXPECT_EQ(text("t.id", joined), "1");
  EXPECT_EQ(text("id", joined), "2");
  EXPECT_EQ(text("x.id", joined), "2");
  const TextRow stored = {{"$key", "id=7"}, {"$value", "name=Ann"}};
  EXPECT_EQ(text("id", stored), "7");
  EXPECT_EQ(text("name", stored), "Ann");
  EXPECT_EQ(text("nowhere", stored), "\\N");

  // The outer row of a correlated subquery is searched by the full name only.
  auto ctx = std::make_shared<ExecutionContext>();
  ctx->outerRow = {{"o.id", "9"}};
  const TextRow inner = {{"name", "x"}};
  EXPECT_EQ(text("o.id", inner, ctx), "9");
  EXPECT_EQ(text("id", inner, ctx), "\\N");
}

TEST(EvalText, JsonMemberAccess) {
  struct Case {
    std::string doc;
    std::string arrow;
    std::string arrowText;
  };
  const std::vector<Case> cases = {
      {R"({"a":"x"})", "\"x\"", "x"},
      {R"({"a":"say \"hi\""})", R"("say \"hi\"")", "say \"hi\""},
      {R"({"a":null})", "null", "null"},
      {R"({"a":1.0})", "1.0", "1.0"},
      {R"({"a":-3})", "-3", "-3"},
      {R"({"a":true})", "true", "true"},
      {R"({"a":{"z":1, "b":[1, 2]}})", R"({"z":1,"b":[1,2]})", R"({"z":1,"b":[1,2]})"},
      {R"({"a":1.5e300})", "1.5e+300", "1.5e+300"},
      {R"({"b":1})", "\\N", "\\N"},
      {"not json", "\\N", "\\N"},
      {"[1,2]", "\\N", "\\N"},
      {R"({"a":"x")", "\\N", "\\N"},
      {"", "\\N", "\\N"},
      {"\\N", "\\N", "\\N"},
      {"null", "\\N", "\\N"},
  };
  for (const auto& c : cases) {
    const TextRow row = {{"doc", c.doc}};
    EXPECT_EQ(text("doc -> 'a'", row), c.arrow) << c.doc;
    EXPECT_EQ(text("doc ->> 'a'", row), c.arrowText) << c.doc;
  }
}

TEST(EvalText, Comparisons) {
  const TextRow row = {{"n", "\\N"}, {"a", "2"}, {"b", "3"}};
  struct Case {
    const char* sql;
    const char* want;
  };
  const std::vector<Case> cases = {
      // A NULL operand makes every comparison NULL.
      {"n = n", "\\N"},
      {"n != n", "\\N"},
      {"n = 'x'", "\\N"},
      {"n != '5'", "\\N"},
      {"NULL = NULL", "\\N"},
      {"a = NULL", "\\N"},
      {"NULL <> a", "\\N"},
      {"n > '10'", "\\N"},
      {"n >= n", "\\N"},
      {"'10' <= n", "\\N"},
      {"nowhere < 1", "\\N"},
      {"n + 1 = 1", "\\N"},
      {"n BETWEEN 1 AND 5", "\\N"},
      {"n NOT BETWEEN 1 AND 5", "\\N"},
      {"a BETWEEN 1 AND n", "\\N"},
      {"a BETWEEN 3 AND n", "false"},
      {"a NOT BETWEEN 3 AND n", "true"},
      // Only the NULL text is NULL here: the word compares as text.
      {"'null' = 'null'", "true"},
      {"'' = ''", "true"},
      {"'1' = '1.0'", "true"},
      {"'1' != '1.0'", "false"},
      {"'2' != '3'", "true"},
      {"'abc' = 'ABC'", "false"},
      {"'nan' = 'nan'", "true"},
      {"'nan' = 'NaN'", "false"},
      {"'10' > '9'", "true"},
      {"'10' < '9x'", "true"},
      {"'b' > 'a9'", "true"},
      {"'nan' < '1'", "false"},
      {"'nan' >= '1'", "false"},
      {"n < 'a'", "\\N"},
      {"n > 'A'", "\\N"},
      {"'2' <= '2.0'", "true"},
      // Integer texts compare exactly, not as doubles.
      {"'9007199254740993' = '9007199254740992'", "false"},
      {"'9007199254740993' > '9007199254740992'", "true"},
      {"'1234567890123456789' != '1234567890123456788'", "true"},
      {"a + b = 5", "true"},
      {"6 / 2 = '3'", "true"},
      {"(7 / 2) = '3.5'", "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.sql, row), c.want) << c.sql;
}

TEST(EvalText, ArithmeticBridgeTexts) {
  const TextRow row = {{"a", "2"}, {"b", "3"}};
  auto bridged = [&](const char* sql) {
    auto e = sqlExpr(sql);
    return evalExprOld(e, nullptr, row);
  };
  EXPECT_EQ(bridged("a + b"), "5");
  EXPECT_EQ(bridged("6 / 2"), "3");
  EXPECT_EQ(bridged("7 / 2"), "3.5");
  EXPECT_EQ(bridged("1 + NULL"), "\\N");
  EXPECT_EQ(bridged("'a' + 'b'"), "ab");
}

TEST(EvalText, Logic) {
  struct Case {
    const char* sql;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"'true' AND 'true'", "true"}, {"'true' AND NULL", "\\N"},   {"'false' OR 'true'", "true"},
      {"'TRUE' OR 'false'", "false"}, {"NULL OR 'true'", "true"},   {"'TRUE' AND 'true'", "false"},
      {"NOT NULL", "\\N"},           {"NOT 'true'", "false"},      {"NOT 'yes'", "true"},
      {"'Null' IS NULL", "true"},    {"'' IS NOT NULL", "true"},   {"NULL IS NOT NULL", "false"},
      // Three-valued AND / OR: a false operand decides AND, a true one OR,
      // wherever it stands in the chain; otherwise a NULL makes it NULL.
      {"NULL AND 'false'", "false"}, {"'false' AND NULL", "false"}, {"NULL AND NULL", "\\N"},
      {"'true' OR NULL", "true"},    {"NULL OR 'false'", "\\N"},   {"NULL OR NULL", "\\N"},
      {"'true' AND NULL AND 'x'", "false"}, {"'false' OR NULL OR 'true'", "true"},
      {"'true' AND 'true' AND NULL", "\\N"},  {"NOT (NULL AND 'true')", "\\N"},
      {"NOT (NULL AND 'false')", "true"}, {"NOT (NULL OR 'true')", "false"},
      {"(1 = NULL) IS NULL", "true"}, {"(NULL OR 'false') IS NOT NULL", "false"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.sql), c.want) << c.sql;
}

TEST(EvalText, BothSidesOfAndAreEvaluated) {
  // The right operand raises even though the left one is already false.
  auto boom = sqlExpr("9223372036854775807 + 1 = 0");
  EXPECT_THROW(evalExprOld(op(IRBinOp::irAnd, sqlExpr("'false'"), boom), nullptr, {}), ValueError);
}

TEST(EvalText, LongLogicChainsDoNotNestCalls) {
  // 200000 ORs deep on the left and then on the right: the evaluator must
  // neither overflow the stack nor skip an operand.
  IRExprPtr left = sqlExpr("x = 0");
  for (int i = 1; i < 200000; ++i) left = op(IRBinOp::irOr, left, sqlExpr("x = " + std::to_string(i)));
  EXPECT_EQ(evalExprOld(left, nullptr, {{"x", "199999"}}), "true");
  EXPECT_EQ(evalExprOld(left, nullptr, {{"x", "-1"}}), "false");
  EXPECT_EQ(evalExprOld(left, nullptr, {{"x", "\\N"}}), "\\N");
  IRExprPtr right = sqlExpr("'true'");
  for (int i = 0; i < 200000; ++i) right = op(IRBinOp::irAnd, sqlExpr("'true'"), right);
  EXPECT_EQ(evalExprOld(right, nullptr, {}), "true");
}

TEST(EvalText, Negation) {
  const TextRow row = {{"five", "5"}, {"f", "2.5"}, {"three", "3.0"}, {"s", "abc"},
                       {"lo", "-9223372036854775808"}};
  auto neg = [&](const char* sql) { return evalExprOld(unary(IRBinOp::irNeg, sqlExpr(sql)), nullptr, row); };
  EXPECT_EQ(neg("five"), "-5");
  EXPECT_EQ(neg("f"), "-2.5");
  EXPECT_EQ(neg("three"), "-3");
  EXPECT_EQ(neg("NULL"), "\\N");
  EXPECT_EQ(neg("s"), "\\N");
  EXPECT_EQ(neg("'5'"), "\\N");
  // A NULL negated is unknown, so it neither equals 0 nor passes IS NOT NULL.
  EXPECT_EQ(text("-n = 0", {{"n", "\\N"}}), "\\N");
  EXPECT_EQ(text("-n IS NULL", {{"n", "\\N"}}), "true");
  EXPECT_EQ(text("-s = 0", row), "\\N");
  try {
    neg("lo");
    ADD_FAILURE() << "no overflow";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "over- or underflow");
  }
}

TEST(EvalText, OperatorCodesWithoutAnOperationGiveFalse) {
  for (uint8_t code : {14, 15, 20, 21, 22, 29, 200}) {
    EXPECT_EQ(evalExprOld(op(static_cast<IRBinOp>(code), sqlExpr("1"), sqlExpr("1")), nullptr, {}), "false")
        << int(code);
  }
  for (uint8_t code : {0, 6}) {
    EXPECT_EQ(evalExprOld(unary(static_cast<IRBinOp>(code), sqlExpr("1")), nullptr, {}), "false") << int(code);
  }
}

TEST(EvalText, AggregateValueComesFromTheGroupRow) {
  const TextRow group = {{"$agg_irSum_1", "7.0"}, {"$agg_irSum_0", "3.0"}, {"$agg_irCount_2", "4"}};
  EXPECT_EQ(text("SUM(x)", group), "3.0");
  EXPECT_EQ(text("COUNT(*)", group), "4");
  EXPECT_EQ(text("MAX(x)", group), "");
}

// Lowering builds no cast node, so the casts are built by hand here.
TEST(EvalText, CastToAVectorTypeWritesVectorTextOtherTypesPassThrough) {
  auto cast = [](const char* type, IRExprPtr operand) {
    auto e = newIRExpr(IRExprKind::irekCast);
    if (type) e->irCastType = std::make_shared<IRTypeDesc>(IRTypeDesc{type});
    e->irCastExpr = std::move(operand);
    return e;
  };
  struct Case {
    const char* type;
    std::string value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"VECTOR", "[1, 2.5]", "[1.0, 2.5]"},
      {"vector", "1,2", "[1.0, 2.0]"},
      {"Vector(3)", " ( 3 , -0.5 ,0) ", "[3.0, -0.5, 0.0]"},
      {"VECTORS", "[7]", "[7.0]"},
      // Parts that are no number are skipped; nothing readable gives [].
      {"vector", "[1, abc, , 2]", "[1.0, 2.0]"},
      {"vector", "abc", "[]"},
      {"vector", "", "[]"},
      {"vector", "[]", "[]"},
      // Elements are 32-bit floats in their own text form.
      {"vector", "0.1, 16777217, 1e10, -2", "[0.1, 16777216.0, 1e+10, -2.0]"},
      // A NULL stays NULL, whatever the target type.
      {"vector", "\\N", "\\N"},
      {"TEXT", "\\N", "\\N"},
      // Any other type: the text unchanged, with no conversion or check.
      {"INT", "3.7", "3.7"},
      {"INTEGER", "abc", "abc"},
      {"TEXT", "[1, 2.5]", "[1, 2.5]"},
      {"vec", "1,2", "1,2"},
      {"myvector", "1,2", "1,2"},
      {"", "1,2", "1,2"},
      {nullptr, "1,2", "1,2"},
  };
  for (const auto& c : cases) {
    const TextRow row = {{"v", c.value}};
    const char* type = c.type ? c.type : "<none>";
    EXPECT_EQ(evalExprOld(cast(c.type, sqlExpr("v")), nullptr, row), c.want) << type << " " << c.value;
  }
  // The operand is any expression: a literal, or a cast inside a comparison.
  EXPECT_EQ(evalExprOld(cast("vector", sqlExpr("'4, 5'")), nullptr, {}), "[4.0, 5.0]");
  EXPECT_EQ(evalExprOld(op(IRBinOp::irEq, cast("VECTOR", sqlExpr("v")), sqlExpr("'[1.0, 2.0]'")), nullptr,
                        {{"v", "1,2"}}),
            "true");
  // The typed evaluator hands a cast over and gets its text back as a string.
  Value typed = evalExpr(cast("vector", sqlExpr("v")), nullptr, evaltest::textRow({{"v", "[1, 2.5]"}}));
  EXPECT_EQ(typed.kind(), ValueKind::vkString);
  EXPECT_EQ(valueToString(typed), "[1.0, 2.5]");
}

// The retrieval built-ins need no context: text that is no JSON array comes
// back from rerank unchanged, a short text is one chunk.
TEST(EvalText, RetrievalBuiltinsWithoutContext) {
  EXPECT_EQ(text("rerank('q', 'a')"), "a");
  EXPECT_EQ(text("chunk(x)", {{"x", " a "}}), R"([{"index":0,"text":"a","size":1}])");
  EXPECT_EQ(text("embed_text(x)", {{"x", "a"}}), "[]");
  EXPECT_EQ(text("schema_prompt('t')"), "Table 't' not found");
}

}  // namespace
}  // namespace velmora
