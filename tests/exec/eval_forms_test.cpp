// The expression forms over one row: JSON and vector operators, the vector,
// JSON and identifier built-ins, the term test of @@, and sequences.
#include <gtest/gtest.h>

#include <set>

#include "eval_test_util.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/exec/eval/time_id_builtins.h"
#include "velmoradb/exec/eval/eval_text.h"
#include "velmoradb/exec/operators/plan_exec.h"
#include "velmoradb/exec/rows/row_format.h"

namespace velmora {
namespace {

using evaltest::sqlExpr;

// One SQL expression and the exact text it must evaluate to. Results are compared as text, so
// "5.0" and "5" differ, and "\\N" is the text of NULL.
struct Case {
  const char* expr;
  const char* expected;
};

// Runs the cases in order over the same row and context, so a case with a side effect, such as
// nextval, is seen by the cases after it. A mismatch prints its expression and the rest still run.
void expectAll(const std::vector<Case>& cases, const TextRow& row = {}, const ExecutionContextPtr& ctx = nullptr) {
  for (const auto& c : cases) EXPECT_EQ(evalExprOld(sqlExpr(c.expr), ctx, row), c.expected) << c.expr;
}

TEST(EvalForms, JsonOperators) {
  const TextRow row = {{"o", R"({"a":1,"b":2})"}, {"n", R"({"a":{"x":1,"y":2}})"}, {"arr", "[1,2,3]"},
                       {"k", R"({"a":1})"}, {"nul", "\\N"}};
  // Containment compares member values whole: 1.0 does not match 1, and {"x":1} does not match
  // {"x":1,"y":2}. Arrays ignore order and repeats, while two bare numbers compare by value, so
  // 1.50 contains 1.5. An empty key list fails ?| but satisfies ?&, and the non-string 5 does not
  // make ?& fail. Index -1 reads the last element with ->, yet json_has_key rejects it.
  expectAll({
                {"o @> '{\"a\":1}'", "true"},
                {"o @> '{}'", "true"},
                {"o @> '{\"a\":1.0}'", "false"},
                {"n @> '{\"a\":{\"x\":1}}'", "false"},
                {"arr @> '[3,1]'", "true"},
                {"'[1,2]' @> '[1,1,1]'", "true"},
                {"'[1]' @> '1'", "false"},
                {"'1.50' @> '1.5'", "true"},
                {"'{\"a\":1}' <@ o", "true"},
                {"'[3,1]' <@ arr", "true"},
                {"'not json' @> '{}'", "false"},
                {"nul @> '{}'", "\\N"},
                {"k ?| '[\"b\",\"a\"]'", "true"},
                {"k ?| '[]'", "false"},
                {"k ?& '[]'", "true"},
                {"k ?& '[\"a\",5]'", "true"},
                {"k ?| '\"a\"'", "false"},
                {"'[1]' ?| '[\"a\"]'", "false"},
                {"'{\"A\":1}' ?| '[\"a\"]'", "false"},
                {"json_has_key(k, 'a')", "true"},
                {"json_has_key(k, 'A')", "false"},
                {"json_has_key('[10,20]', '1')", "true"},
                {"json_has_key('[10,20]', '2')", "false"},
                {"json_has_key('[10,20]', '-1')", "false"},
                {"json_has_key('\"a\"', 'a')", "false"},
                {"json_has_key(k)", "false"},
                {"arr -> '-1'", "3"},
                {"arr -> '3'", "\\N"},
                {"n -> 'a' -> 'y'", "2"},
                {"n -> 'a' ->> 'x'", "1"},
                {"'{\"s\":\"a\\\\\"b\"}' -> 's'", "\"a\\\"b\""},
            },
            row);
}

TEST(EvalForms, VectorOperatorsAndBuiltins) {
  const TextRow row = {{"v", "[1,2]"}, {"none", "\\N"}};
  // From [1,2] to [4,6] the differences are 3 and 4: L2 gives sqrt(9+16) = 5.0, L1 gives 3+4 =
  // 7.0. Vectors of different lengths give 0.0, not NULL, but an operand with no readable number
  // gives NULL. The cosine distance to a zero vector is 1.0, and [1,0] to [1,1] is 1 - 1/sqrt(2).
  // vector_dims skips unreadable parts, so [1,x,3] counts 2.
  expectAll({
                {"v <-> '[4,6]'", "5.0"},
                {"'[1,2,3]' <-> v", "0.0"},
                {"'(3,4)' <-> '[0,0]'", "5.0"},
                {"'' <-> '[1]'", "\\N"},
                {"'[a,b]' <-> '[1]'", "\\N"},
                {"none <-> v", "\\N"},
                {"v <-> [4, 6]", "5.0"},
                {"euclidean_distance(v, '[4,6]')", "5.0"},
                {"L2_DISTANCE(v, '[4,6]')", "5.0"},
                {"l1_distance(v, '[4,6]')", "7.0"},
                {"inner_product(v, '[3,4]')", "11.0"},
                {"cosine_distance('[1,0]', '[0,1]')", "1.0"},
                {"cosine_distance('[0,0]', '[1,1]')", "1.0"},
                {"cosine_distance('[1,0]', '[1,1]')", "0.29289321881345254"},
                {"euclidean_distance('abc', '[1]')", "\\N"},
                {"euclidean_distance(v)", "\\N"},
                {"euclidean_distance(none, v)", "\\N"},
                {"vector_dims('[1,2,3]')", "3"},
                {"vector_dimension('(1, 2)')", "2"},
                {"vector_dims('[1,x,3]')", "2"},
                {"vector_dims('')", "0"},
                {"vector_dims(none)", "\\N"},
                {"[1, 2.5, 'x', NULL, true]", "[1.0,2.5,\"x\",null,true]"},
                {"[]", "[]"},
            },
            row);
}

// Every query term must be one of the text's terms: a part of a word is not
// one, and a query without terms matches nothing.
TEST(EvalForms, FullTextTermTestWithoutIndex) {
  const TextRow row = {{"body", "Hello World"}, {"w", "concatenate"}, {"nul", "\\N"}};
  // Case and punctuation do not matter, nor does the order of the terms. Blanks or a lone stop
  // word leave no term to look for and give false, whereas a NULL on either side gives NULL.
  expectAll({
                {"body @@ 'world hello'", "true"},
                {"body @@ 'HELLO, world!'", "true"},
                {"w @@ 'cat'", "false"},
                {"body @@ 'hello xyz'", "false"},
                {"body @@ '  '", "false"},
                {"body @@ 'the'", "false"},
                {"nul @@ 'x'", "\\N"},
                {"body @@ NULL", "\\N"},
            },
            row);
}

// With a full-text index, @@ holds for every document the query finds (not
// only the best-scored ones), and the index of the column's own table wins;
// an index of another table never answers for this table's rows.
TEST(EvalForms, FullTextMatchWithAnIndex) {
  evaltest::StoreFixture f;
  auto docs = std::make_shared<fts::InvertedIndex>();
  auto other = std::make_shared<fts::InvertedIndex>();
  for (int i = 0; i < 12000; ++i) {
    const std::string key = "id=" + std::to_string(i);
    const std::string body = i % 2 ? "quick brown fox" : "lazy dog";
    f.put("docs." + key, "body=" + body);
    // The document id is derived from the same full key the row is stored under, table prefix
    // included, so that an index entry and its row belong together.
    docs->addDocument(static_cast<int64_t>(rowDocId("docs." + key)), body);
  }
  // This index stays empty, so choosing it for docs.body would return no rows and fail the counts
  // below.
  f.ctx->ftsIndexes["a_first.body"] = other;  // an index of another table, first by name
  f.ctx->ftsIndexes["docs.body"] = docs;
  auto rows = executePlan(f.ctx, evaltest::sqlPlan("SELECT id FROM docs WHERE docs.body @@ 'fox'"));
  // Odd values of i hold the fox text, which is half of 12000. A cap on the number of hits would
  // show up as a smaller count.
  EXPECT_EQ(rows.size(), 6000u);
  rows = executePlan(f.ctx, evaltest::sqlPlan("SELECT id FROM docs WHERE docs.body @@ 'the a'"));
  EXPECT_EQ(rows.size(), 0u);  // stop words and one-letter words find nothing
  // The column without its table name must reach the same index as docs.body.
  rows = executePlan(f.ctx, evaltest::sqlPlan("SELECT id FROM docs WHERE body @@ 'fox'"));
  EXPECT_EQ(rows.size(), 6000u);
}

TEST(EvalForms, SequencesCountPerNameAndStopAtTheLargestValue) {
  evaltest::StoreFixture f;
  // The order of these cases matters: currval expects 2 because nextval('a') has run twice. Names
  // are case-sensitive, so 'A' starts its own count at 1.
  expectAll({{"nextval('a')", "1"}, {"nextval('a')", "2"}, {"nextval('A')", "1"}, {"currval('a')", "2"}}, {}, f.ctx);
  // Without a context there is nowhere to keep a count, and the result is 0 instead of an error.
  EXPECT_EQ(evalExprOld(sqlExpr("nextval('a')"), nullptr, {}), "0");
  f.ctx->sequences["big"] = INT64_MAX;
  try {
    evalExprOld(sqlExpr("nextval('big')"), f.ctx, {});
    // Reached only when nextval returns normally; the message checked below must name the
    // sequence.
    ADD_FAILURE() << "no error at the largest value";
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("'big'"), std::string::npos) << e.what();
  }
  // The failed call must leave the stored value alone, neither wrapped to a negative number nor
  // reset.
  EXPECT_EQ(f.ctx->sequences["big"], INT64_MAX);
}

TEST(EvalForms, SnowflakeIdsAreUniqueIncreasingAndCarryTheMachine) {
  struct MachineCase {
    const char* arg;
    // Only the low ten bits of the argument survive: 1024 becomes 0 and -1 becomes 1023. A missing
    // argument or a word counts as machine 0.
    int64_t bits;
  } machines[] = {{"", 0}, {"5", 5}, {"1024", 0}, {"-1", 1023}, {"'word'", 0}};
  for (const auto& m : machines) {
    int64_t id = std::stoll(evalExprOld(sqlExpr(std::string("snowflake_id(") + m.arg + ")"), nullptr, {}));
    EXPECT_GT(id, 0);
    // The shift drops the twelve lowest bits, and the mask then keeps the ten bits of the machine
    // number.
    EXPECT_EQ((id >> 12) & 0x3FF, m.bits) << m.arg;
  }
  // More ids than one millisecond's sequence holds: still strictly increasing.
  int64_t last = 0;
  // Twelve low bits give 4096 values, so 10000 ids need at least three milliseconds' worth of
  // them.
  for (int i = 0; i < 10000; ++i) {
    int64_t id = newSnowflakeId(7);
    ASSERT_GT(id, last);
    last = id;
  }
}

TEST(EvalForms, UuidsAreVersionFourAndDistinct) {
  std::set<std::string> seen;
  // Both spellings take turns and share one set, so a value repeated between them is caught too.
  for (int i = 0; i < 200; ++i) {
    std::string u = evalExprOld(sqlExpr(i % 2 ? "uuid()" : "gen_random_uuid()"), nullptr, {});
    // Stops the test on a wrong length, because the checks below index up to position 23.
    ASSERT_EQ(u.size(), 36u);
    for (size_t p : {8, 13, 18, 23}) EXPECT_EQ(u[p], '-');
    EXPECT_EQ(u[14], '4');
    // The first digit of the fourth group carries the variant in its top two bits, 10, which
    // leaves 8, 9, a or b, in lower case here.
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
    seen.insert(u);
  }
  // The set drops duplicates, so a single repeated id would make it smaller than 200.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace velmora
