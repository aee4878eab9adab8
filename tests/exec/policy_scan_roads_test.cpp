// A scan under a user's row-level policy gives the same rows, in the same
// order, and the same errors, whether it judges the store's entries in place
// or copies them first; and it keeps exactly the rows a superuser's WHERE
// with the policy's condition keeps.
#include <gtest/gtest.h>

#include "db_fixture.h"
#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/operators/table_scan.h"

namespace velmora::testing {
namespace {

class PolicyScanRoads : public DatabaseTest {
 protected:
  PolicyScanRoads() : DatabaseTest("policyscanroads") {}

  void SetUp() override {
    DatabaseTest::SetUp();
    must("CREATE TABLE t (id INT PRIMARY KEY, g INT, s TEXT, n TEXT)");
    must(
        "INSERT INTO t (id, g, s, n) VALUES (1, 5, 'a', '05'), (2, NULL, '', '+5'), (3, 2, 'null', "
        "'5.0'), "
        "(4, -1, 'b', '1e3'), (5, 7, NULL, ''), (6, 0, 'A', 'null'), (7, 3, '10', NULL), (8, 2, "
        "'ab', '9')");
    must("CREATE TABLE u (id INT PRIMARY KEY, w INT)");
    must("INSERT INTO u (id, w) VALUES (1, 2), (2, 5), (3, NULL), (4, 9)");
    must("CREATE USER reader WITH PASSWORD 'reader-pw'");
    must("GRANT SELECT ON t TO reader");
    must("GRANT SELECT ON u TO reader");
  }

  // The answer as the reader, on the road `road` forces ("" for the engine's
  // choice): its rows as lines, or its error.
  std::vector<std::string> asReader(const std::string& sql, const std::string& road) {
    useSetting(kPolicyScanSetting, road);
    ctx_->currentUser = "reader";
    ExecResult r;
    try {
      r = run(sql);
    } catch (const std::exception& e) {
      r = errResult(e.what());
    }
    ctx_->currentUser.clear();
    useSetting(kPolicyScanSetting, "");
    if (!r.success) return {"error: " + r.message};
    return cellLines(r);
  }
};

// Conditions that only compare the row's columns (judged while streaming),
// ones that compute (judged in place, handed on after the walk) and ones that
// call functions or read tables (entries copied first).
TEST_F(PolicyScanRoads, EveryRoadKeepsTheRowsTheConditionHolds) {
  const char* conditions[] = {
      "id <> 3",
      "g > 1",
      "g IS NOT NULL AND s <> ''",
      "NOT (n = 5)",
      "n = 5 OR n < '1'",
      "s = 'null' OR g IS NULL",
      "s > 'a' OR n >= 9",
      "g * 2 > 3",
      "CASE WHEN g > 1 THEN true ELSE false END",
      "strftime('%Y', '2020-01-01') = '2020' AND g > 1",
      "g IN (SELECT w FROM u)",
  };
  const char* queries[] = {
      "SELECT id FROM t",
      "SELECT id, s FROM t WHERE g >= 2",
      "SELECT id FROM t WHERE g >= 0 LIMIT 2",
      "SELECT COUNT(*) FROM t",
      "SELECT id FROM u WHERE EXISTS (SELECT 1 FROM t WHERE t.g = u.w)",
      "SELECT u.id, t.id FROM u JOIN t ON t.g = u.w",
  };
  for (const char* cond : conditions) {
    SCOPED_TRACE(cond);
    must(std::string("CREATE POLICY p ON t FOR SELECT USING (") + cond + ")");
    EXPECT_EQ(asReader("SELECT id FROM t", ""),
              cellLines(runExpectingSuccess(std::string("SELECT id FROM t WHERE ") + cond)));
    for (const char* sql : queries) {
      EXPECT_EQ(asReader(sql, ""), asReader(sql, "copy")) << sql;
    }
    must("DROP POLICY p ON t");
  }
}

// A condition that fails on a later row fails the statement before the
// consumer fails on an earlier one, and before a LIMIT is met.
TEST_F(PolicyScanRoads, PolicyFailureComesFirstOnEveryRoad) {
  must("CREATE POLICY p ON t FOR SELECT USING (id * 4611686018427387904 >= 0)");
  const std::vector<std::string> overflow = {std::string("error: ") + kOverflowMessage};
  for (const char* road : {"", "copy"}) {
    SCOPED_TRACE(road);
    EXPECT_EQ(asReader("SELECT id FROM t WHERE nosuchfn(id) = 1", road), overflow);
    EXPECT_EQ(asReader("SELECT id FROM t WHERE g > 0 LIMIT 1", road), overflow);
    EXPECT_EQ(asReader("SELECT id FROM t", road), overflow);
  }
}

}  // namespace
}  // namespace velmora::testing
