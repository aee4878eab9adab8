// IN lists and IN (subquery) answer from hashed sets: over random values of
// number spellings, texts and NULLs they give, row for row, what the same
// test written out as a chain of = (or <>) comparisons gives.
#include <gtest/gtest.h>

#include <random>

#include "db_fixture.h"
#include "velmoradb/exec/rows/row_values.h"

namespace velmora::testing {
namespace {

class InList : public DatabaseTest {
 protected:
  InList() : DatabaseTest("inlist") {}

  // The first column's text of every row, in order.
  std::vector<std::string> column(const std::string& sql) {
    ExecResult r = run(sql);
    EXPECT_TRUE(r.success) << sql << ": " << r.message;
    std::vector<std::string> out;
    for (const auto& row : r.rows) {
      auto it = row.find(r.columns.at(0));
      out.push_back(it == row.end() ? "<none>" : valueToString(it->second));
    }
    return out;
  }
};

TEST_F(InList, SetAnswersAsTheComparisonChain) {
  const std::vector<std::string> pool = {"'1'",
                                         "'01'",
                                         "'1.0'",
                                         "'+1'",
                                         "'2'",
                                         "'2.5'",
                                         "'abc'",
                                         "'ABC'",
                                         "''",
                                         "NULL",
                                         "'0'",
                                         "'-0'",
                                         "'1e0'",
                                         "'nan'",
                                         "'9007199254740993'",
                                         "'9007199254740992.0'",
                                         "'9223372036854775807'"};
  ASSERT_TRUE(run("CREATE TABLE t (id INT PRIMARY KEY, x TEXT)").success);
  ASSERT_TRUE(run("CREATE TABLE l (id INT PRIMARY KEY, v TEXT)").success);
  std::string rows = "INSERT INTO t (id, x) VALUES ";
  for (size_t i = 0; i < pool.size(); ++i)
    rows += (i ? ", (" : "(") + std::to_string(i) + ", " + pool[i] + ")";
  ASSERT_TRUE(run(rows).success);
  for (unsigned seed = 1; seed <= 10; ++seed) {
    std::mt19937 pick(seed);
    const size_t n = 4 + pick() % 6;
    std::string list, anyEq, allNe, values;
    for (size_t i = 0; i < n; ++i) {
      const std::string& v = pool[pick() % pool.size()];
      list += (i ? ", " : "") + v;
      anyEq += (i ? " OR x = " : "x = ") + v;
      allNe += (i ? " AND x <> " : "x <> ") + v;
      values += (i ? ", (" : "(") + std::to_string(i) + ", " + v + ")";
    }
    ASSERT_TRUE(run("DELETE FROM l").success);
    ASSERT_TRUE(run("INSERT INTO l (id, v) VALUES " + values).success);
    const auto expectIn = column("SELECT (" + anyEq + ") FROM t ORDER BY id");
    const auto expectNotIn = column("SELECT (" + allNe + ") FROM t ORDER BY id");
    EXPECT_EQ(column("SELECT x IN (" + list + ") FROM t ORDER BY id"), expectIn) << list;
    EXPECT_EQ(column("SELECT x NOT IN (" + list + ") FROM t ORDER BY id"), expectNotIn) << list;
    EXPECT_EQ(column("SELECT x IN (SELECT v FROM l) FROM t ORDER BY id"), expectIn) << list;
    EXPECT_EQ(column("SELECT x NOT IN (SELECT v FROM l) FROM t ORDER BY id"), expectNotIn) << list;
    EXPECT_EQ(column("SELECT id FROM t WHERE x IN (" + list + ") ORDER BY id"),
              column("SELECT id FROM t WHERE " + anyEq + " ORDER BY id"))
        << list;
  }
}

// Integer texts meet floats by exact value in a subquery's set too: a float
// that rounds onto a neighbouring integer is not that integer.
TEST_F(InList, SubquerySetComparesIntegersExactly) {
  ASSERT_TRUE(run("CREATE TABLE f (id INT PRIMARY KEY, v TEXT)").success);
  ASSERT_TRUE(run("INSERT INTO f (id, v) VALUES (1, '9007199254740992.0'), (2, '5.0')").success);
  EXPECT_EQ(column("SELECT '9007199254740993' IN (SELECT v FROM f)"),
            std::vector<std::string>{"false"});
  EXPECT_EQ(column("SELECT '9007199254740992' IN (SELECT v FROM f)"),
            std::vector<std::string>{"true"});
  EXPECT_EQ(column("SELECT 5 IN (SELECT v FROM f)"), std::vector<std::string>{"true"});
}

}  // namespace
}  // namespace velmora::testing
