// IN lists and IN (subquery) answer from hashed sets: over random values of
// number spellings, texts and NULLs they give, row for row, what the same
// test written out as a chain of = (or <>) comparisons gives.
#include <gtest/gtest.h>

#include <random>

#include "db_fixture.h"
#include "velmoradb/exec/operators/in_subquery_path.h"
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

// `x IN (SELECT ...)` over an indexed column reads the table's rows by index
// lookups of the subquery's values: over random number spellings, texts,
// NULLs and repeated values it gives the scan's rows in the scan's order,
// beside other conditions, ordering, limits and grouping, for a user under a
// policy, inside a transaction that wrote rows and after a reopen.
TEST_F(InList, IndexLookupsOfSubqueryValuesGiveTheScansRows) {
  const std::vector<std::string> pool = {"'1'", "'01'", "'1.0'", "'+1'", "'2'", "'2.5'", "'2.50'", "'abc'",
                                         "'ABC'", "''",  "NULL",  "'0'",  "'-0'", "'1e0'", "'w7'"};
  const char* queries[] = {
      "SELECT id, x FROM t WHERE x IN (SELECT v FROM l)",
      "SELECT id FROM t WHERE id IN (SELECT v FROM l)",
      "SELECT id FROM t WHERE n > 2 AND x IN (SELECT v FROM l WHERE id < 5)",
      "SELECT x, COUNT(*) FROM t WHERE x IN (SELECT v FROM l) GROUP BY x ORDER BY x",
      "SELECT id FROM t WHERE x IN (SELECT v FROM l) ORDER BY n DESC, id LIMIT 3",
      "SELECT id FROM t WHERE x IN (SELECT v FROM l) LIMIT 2",
      "SELECT a.id FROM t AS a WHERE a.x IN (SELECT v FROM l) AND a.id NOT IN (SELECT v FROM l)",
      "SELECT DISTINCT x FROM t WHERE id IN (SELECT v FROM l)",
      "SELECT id FROM t WHERE x IN (SELECT v FROM l) OR n = 0",
  };
  auto lines = [&](const std::string& sql, const char* road) {
    ctx_->settings[kInSubqueryPathSetting] = road;
    ExecResult r = run(sql);
    EXPECT_TRUE(r.success) << sql << ": " << r.message;
    return resultLines(r, true);
  };
  auto compare = [&](const std::string& when) {
    for (const char* q : queries) EXPECT_EQ(lines(q, ""), lines(q, "scan")) << when << ": " << q;
  };
  ASSERT_TRUE(run("CREATE TABLE t (id TEXT PRIMARY KEY, x TEXT, n INT)").success);
  ASSERT_TRUE(run("CREATE INDEX tx ON t (x)").success);
  ASSERT_TRUE(run("CREATE TABLE l (id INT PRIMARY KEY, v TEXT)").success);
  ASSERT_TRUE(run("CREATE USER ann WITH PASSWORD 'pw-ann'").success);
  ASSERT_TRUE(run("CREATE POLICY big ON t FOR SELECT USING (n > 1)").success);
  ASSERT_TRUE(run("GRANT SELECT ON t TO ann").success);
  ASSERT_TRUE(run("GRANT SELECT ON l TO ann").success);
  std::mt19937 pick(7);
  // Many distinct keys beside a few values, so the lookups pay.
  std::string rows = "INSERT INTO t (id, x, n) VALUES ";
  for (size_t i = 0; i < 200; ++i) {
    const std::string id = i < pool.size() && pool[i] != "NULL" && pool[i] != "''" ? pool[i] : "'" + std::to_string(100 + i) + "'";
    const std::string x = pick() % 2 ? pool[pick() % pool.size()] : "'w" + std::to_string(i) + "'";
    rows += (i ? ", (" : "(") + id + ", " + x + ", " + std::to_string(pick() % 5) + ")";
  }
  ASSERT_TRUE(run(rows).success);
  for (unsigned seed = 1; seed <= 8; ++seed) {
    pick.seed(seed);
    std::string values;
    for (size_t i = 0, n = 1 + pick() % 6; i < n; ++i)
      values += (i ? ", (" : "(") + std::to_string(i) + ", " + pool[pick() % pool.size()] + ")";
    ASSERT_TRUE(run("DELETE FROM l").success);
    ASSERT_TRUE(run("INSERT INTO l (id, v) VALUES " + values).success);
    compare(values);
    ctx_->currentUser = "ann";
    compare(values + " as ann");
    ctx_->currentUser.clear();
  }
  ASSERT_TRUE(run("BEGIN").success);
  ASSERT_TRUE(run("INSERT INTO t (id, x, n) VALUES ('w5', '1', 4)").success);
  ASSERT_TRUE(run("UPDATE t SET x = 'abc' WHERE id = '2'").success);
  compare("in a transaction");
  ASSERT_TRUE(run("ROLLBACK").success);
  ctx_.reset();
  store_->close();
  store_ = newLSMTree(dir_, kDefaultMemtableSize);
  ctx_ = newExecutionContext(store_);
  compare("after a reopen");
}

}  // namespace
}  // namespace velmora::testing
