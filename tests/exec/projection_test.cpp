/*
 * Runs SELECT statements through executePlan and checks the values the select list yields:
 * aggregates, plain items, star, repeated names and DISTINCT. Each statement goes from SQL text
 * through evaltest::sqlPlan to a plan that runs on the context of the fixture f, so rows must be
 * put there before the query. Most checks compare results as text, where NULL reads \N and an
 * integer looks the same as a string holding its digits. Value kinds therefore need a check of
 * their own, as in RowPath.
 */
#include "velmoradb/exec/operators/projection.h"

#include <gtest/gtest.h>

#include <map>

#include "eval_test_util.h"
#include "velmoradb/exec/operators/plan_exec.h"

namespace velmora {
namespace {

using evaltest::column;
using evaltest::StoreFixture;
using evaltest::textRow;

// gtest builds a new object, and with it a new f, for each test; within one test the tables
// written so far stay.
class Projection : public ::testing::Test {
 protected:
  std::vector<ValueRow> run(const std::string& sql) { return executePlan(f.ctx, evaltest::sqlPlan(sql)); }
  // The one row a query must return, as name -> text.
  std::map<std::string, std::string> one(const std::string& sql) {
    auto rows = run(sql);
    // A wrong row count is reported but does not stop the helper, because gtest's ASSERT macros
    // cannot be used in a function that returns a value. Hence the guard before rows[0].
    EXPECT_EQ(rows.size(), 1u) << sql;
    std::map<std::string, std::string> out;
    if (!rows.empty()) {
      for (const auto& [k, v] : rows[0]) out[k] = valueToString(v);
    }
    return out;
  }
  // Rows of a table named after the values, under column x.
  void load(const std::string& table, std::vector<std::string> xs) {
    int i = 0;
    // Ids start at 100 so that keys have equal length and their text order is the list order;
    // counting from 1 would put id=10 before id=2. Tests that depend on the first row or on input
    // order need this.
    for (const auto& x : xs) f.put(table + ".id=" + std::to_string(100 + i++), "x=" + escapeRowVal(x));
  }

  StoreFixture f;
};

TEST_F(Projection, SelectWithoutFrom) {
  EXPECT_EQ(one("SELECT 1 + 1 AS two"), (std::map<std::string, std::string>{{"two", "2"}}));
  EXPECT_EQ(one("SELECT COUNT(*) AS n"), (std::map<std::string, std::string>{{"n", "1"}}));
}

// SUM, AVG, MIN and MAX of no value are NULL; COUNT is 0.
TEST_F(Projection, AggregatesOverAnEmptyTable) {
  // Without GROUP BY there is one result row even for no input, and the plain x, having no row to
  // come from, is NULL.
  EXPECT_EQ(one("SELECT COUNT(*) AS c, SUM(x) AS s, AVG(x) AS a, MIN(x) AS lo, MAX(x) AS hi, "
                "ARRAY_AGG(x) AS arr, STRING_AGG(x) AS str, x FROM empty"),
            (std::map<std::string, std::string>{{"c", "0"}, {"s", "\\N"}, {"a", "\\N"}, {"lo", "\\N"}, {"hi", "\\N"},
                                                {"arr", "[]"}, {"str", ""}, {"x", "\\N"}}));
}

TEST_F(Projection, AggregateValues) {
  struct Case {
    std::vector<std::string> xs;
    std::string select;
    // Compared as text, so 3 and 3.0 are different results.
    std::string want;
  };
  // Texts that are no numbers are left out of SUM and AVG, and of the divisor too: 2, abc, NULL, 4
  // averages to (2 + 4) / 2 = 3.0. MIN and MAX order numeric texts by number: 1.50 is below 01234,
  // although as text 01234 would come first. The two 19-digit integers differ by one and would
  // merge if compared as doubles.
  const std::vector<Case> cases = {
      {{"1", "2"}, "SUM(x)", "3"},
      {{"1", "2.0"}, "SUM(x)", "3.0"},
      {{"2", "4"}, "AVG(x)", "3.0"},
      {{"1", "2"}, "AVG(x)", "1.5"},
      {{"0.1", "0.2"}, "SUM(x)", "0.30000000000000004"},
      {{"1", "abc", "\\N", "", "3"}, "SUM(x)", "4"},
      {{"2", "abc", "\\N", "4"}, "AVG(x)", "3.0"},
      {{"abc", ""}, "AVG(x)", "\\N"},
      // COUNT(x) counts the values that are not NULL; the empty text is one.
      {{"1", "\\N", "3"}, "COUNT(x)", "2"},
      {{"a", ""}, "COUNT(x)", "2"},
      {{"\\N", "\\N"}, "COUNT(x)", "0"},
      {{"\\N", "\\N"}, "COUNT(*)", "2"},
      {{"1", "\\N", "1", "\\N", ""}, "COUNT(DISTINCT x)", "2"},
      {{"\\N", "\\N"}, "SUM(x)", "\\N"},
      {{"\\N"}, "AVG(x)", "\\N"},
      {{"\\N", "\\N"}, "MIN(x)", "\\N"},
      {{"\\N", "b", "\\N", "a"}, "MAX(DISTINCT x)", "b"},
      {{"a", "\\N", "b"}, "STRING_AGG(x)", "a,b"},
      {{"a", "\\N", "a", "\\N"}, "STRING_AGG(DISTINCT x)", "a"},
      {{"a", "\\N", "b"}, "ARRAY_AGG(x)", "[a, \\N, b]"},
      // A comparison with NULL is NULL, so FILTER leaves the row out.
      {{"5", "\\N", "20"}, "COUNT(*) FILTER (WHERE x > 1)", "2"},
      {{"5", "\\N", "20"}, "COUNT(*) FILTER (WHERE NOT (x > 10))", "1"},
      {{"5", "\\N", "20"}, "COUNT(*) FILTER (WHERE x > 10 OR x IS NULL)", "2"},
      {{"10", "\\N", "30"}, "MIN(x)", "10"},
      {{"10", "\\N", "30"}, "MAX(x)", "30"},
      {{"9", "10"}, "MIN(x)", "9"},
      {{"b", "a10"}, "MIN(x)", "a10"},
      // The empty text is a value like any other, wherever it comes.
      {{"", "b"}, "MIN(x)", ""},
      {{"b", "", "a"}, "MIN(x)", ""},
      {{"", "b"}, "MAX(x)", "b"},
      {{"a", "b"}, "ARRAY_AGG(x)", "[a, b]"},
      {{"a", "b"}, "STRING_AGG(x)", "a,b"},
      {{"a", "b"}, "STRING_AGG(x, ' | ')", "a | b"},
      {{"0", "1", "2", "3"}, "COUNT(*) FILTER (WHERE x > 1)", "2"},
      {{"true", "\\N", "false", "true"}, "COUNT(*) FILTER (WHERE x)", "2"},
      // DISTINCT aggregates see each value once; 1 and 1.0 are one value.
      {{"1", "2", "1", "1.0", "2"}, "COUNT(DISTINCT x)", "2"},
      {{"1", "2", "1", "2"}, "SUM(DISTINCT x)", "3"},
      {{"2", "4", "4"}, "AVG(DISTINCT x)", "3.0"},
      {{"a", "b", "a"}, "STRING_AGG(DISTINCT x)", "a,b"},
      {{"a", "b", "a"}, "ARRAY_AGG(DISTINCT x)", "[a, b]"},
      {{"1234567890123456789", "1234567890123456788"}, "COUNT(DISTINCT x)", "2"},
      // Stored texts come back as stored, not as their typed rendering.
      {{"01234", "1.50"}, "MIN(x)", "1.50"},
      {{"01234", "1.50"}, "MAX(x)", "01234"},
      {{"01234", "+5", "1_000"}, "STRING_AGG(x)", "01234,+5,1_000"},
      {{"1.50", "\\N"}, "ARRAY_AGG(x)", "[1.50, \\N]"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A table for each case, since load restarts at id 100: a shorter list in a reused table would
    // leave the tail of the longer one behind.
    const std::string table = "t" + std::to_string(n++);
    load(table, c.xs);
    EXPECT_EQ(one("SELECT " + c.select + " AS r FROM " + table), (std::map<std::string, std::string>{{"r", c.want}}))
        << c.select;
  }
}

TEST_F(Projection, ArrayAggFollowsOrderBy) {
  load("t", {"b", "c", "a"});
  // The sort has to happen before aggregation, as the result is a single row; without it the
  // values come in key order.
  EXPECT_EQ(one("SELECT ARRAY_AGG(x) AS r FROM t ORDER BY x").at("r"), "[a, b, c]");
  EXPECT_EQ(one("SELECT ARRAY_AGG(x) AS r FROM t").at("r"), "[b, c, a]");
}

TEST_F(Projection, PlainItemsNextToAggregatesComeFromTheFirstRow) {
  load("t", {"first", "second"});
  EXPECT_EQ(one("SELECT x, COUNT(*) AS n FROM t"), (std::map<std::string, std::string>{{"x", "first"}, {"n", "2"}}));
  // An aggregate inside a larger expression aggregates the input too.
  EXPECT_EQ(one("SELECT COUNT(*) + 1 AS r, - COUNT(*) AS m FROM t"),
            (std::map<std::string, std::string>{{"r", "3"}, {"m", "-2"}}));
}

TEST_F(Projection, RowPath) {
  f.put("t.id=1", "name=Ann,code=01234,price=1.50,delta=+5,n=7");
  auto row = one("SELECT *, name AS who, n + 1 AS next, code, price, delta, n FROM t");
  // Star gives six columns; code, price, delta and n are named again and fall on the same keys, so
  // only who and next are added, making eight.
  EXPECT_EQ(row, (std::map<std::string, std::string>{{"id", "1"}, {"name", "Ann"}, {"code", "01234"},
                                                     {"price", "1.50"}, {"delta", "+5"}, {"n", "7"},
                                                     {"who", "Ann"}, {"next", "8"}}));
  auto rows = run("SELECT n FROM t");
  EXPECT_EQ(rows[0].at("n").kind(), ValueKind::vkInt64);
  rows = run("SELECT code FROM t");
  // As an integer 01234 would lose its leading zero, so it stays a string, while 7 above becomes
  // an integer.
  EXPECT_EQ(rows[0].at("code").kind(), ValueKind::vkString);
}

TEST_F(Projection, StarLeavesOutPseudoAndQualifiedColumns) {
  // Rows set directly as a CTE result can carry dotted and $ names side by side with plain ones.
  f.ctx->cteResults["j"] = {textRow({{"a", "1"}, {"t.a", "1"}, {"$key", "k"}}),
                            textRow({{"t.a", "1"}, {"$key", "k"}, {"$value", "v"}})};
  auto rows = run("SELECT * FROM j");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].size(), 1u);
  EXPECT_EQ(valueToString(rows[0].at("a")), "1");
  // Nothing was written: the input row comes out unchanged.
  EXPECT_EQ(rows[1].size(), 3u);
}

TEST_F(Projection, LaterItemOfTheSameNameWins) {
  auto plan = evaltest::sqlPlan("SELECT 1 AS a, 2 AS b");
  // Both items now write to a, in list order, so the 2 replaces the 1.
  plan->projectAliases = {"a", "a"};
  auto rows = executePlan(f.ctx, plan);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(valueToString(rows[0].at("a")), "2");
}

TEST_F(Projection, DistinctRowsKeepTheFirstOfEach) {
  load("t", {"b", "a", "b", "\\N", "a", "\\N"});
  // NULLs count as equal to each other here, unlike in a comparison, so the two leave one row.
  EXPECT_EQ(column(run("SELECT DISTINCT x FROM t"), "x"), (std::vector<std::string>{"b", "a", "\\N"}));
  // LIMIT counts rows after duplicates are gone; cutting a, a, b, b first would leave only a. NULL
  // sorts last ascending and first descending.
  EXPECT_EQ(column(run("SELECT DISTINCT x FROM t ORDER BY x LIMIT 2"), "x"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(column(run("SELECT DISTINCT x FROM t ORDER BY x DESC LIMIT 2"), "x"), (std::vector<std::string>{"\\N", "b"}));
  EXPECT_EQ(run("SELECT DISTINCT x, id FROM t").size(), 6u);
  // Joining names and values without boundaries would turn both a=1, b="" and a=1b into a1b; they
  // must stay two distinct rows.
  EXPECT_EQ(distinctRows({textRow({{"a", "1"}, {"b", ""}}), textRow({{"a", "1b"}}), textRow({{"a", "1"}, {"b", ""}})}).size(),
            2u);
}

}  // namespace
}  // namespace velmora
