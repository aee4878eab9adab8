// Conditions over a row's columns and constants answer alike whether the
// text evaluator or the condition road answers them: number and text
// spellings against every comparison, NULL and the word null, in WHERE, in
// UPDATE's WHERE and in a row-level policy.
#include "velmoradb/exec/eval/row_condition.h"

#include <gtest/gtest.h>

#include "db_fixture.h"

namespace velmora::testing {
namespace {

class RowConditions : public DatabaseTest {
 protected:
  RowConditions() : DatabaseTest("rowconditions") {}

  void SetUp() override {
    DatabaseTest::SetUp();
    must("CREATE TABLE t (id INT PRIMARY KEY, s TEXT, i INT, f FLOAT, b BOOL)");
    const char* spellings[] = {"'5'",
                               "'05'",
                               "'+5'",
                               "'5.0'",
                               "'1e3'",
                               "''",
                               "'null'",
                               "'NULL'",
                               "NULL",
                               "'-0'",
                               "'abc'",
                               "'5a'",
                               "'nan'",
                               "'inf'",
                               "'1_0'",
                               "' 5'",
                               "'9223372036854775807'",
                               "'9223372036854775808'",
                               "'4.9999999999999999'",
                               "'true'"};
    int id = 0;
    for (const char* s : spellings) {
      const std::string i = id % 4 == 3 ? "NULL" : std::to_string(id % 7 - 2);
      const std::string f = id % 5 == 4 ? "NULL" : std::to_string(id % 6) + ".5";
      const std::string b = id % 3 == 0 ? "NULL" : (id % 3 == 1 ? "true" : "false");
      must("INSERT INTO t (id, s, i, f, b) VALUES (" + std::to_string(id) + ", " + s + ", " + i +
           ", " + f + ", " + b + ")");
      ++id;
    }
    must("CREATE USER reader WITH PASSWORD 'reader-pw'");
    must("GRANT SELECT ON t TO reader");
    must("GRANT UPDATE ON t TO reader");
  }

  std::vector<std::string> ids(const std::string& sql, const char* road) {
    useSetting(kRowConditionsSetting, road);
    std::vector<std::string> out = cellLines(runExpectingSuccess(sql));
    useSetting(kRowConditionsSetting, "");
    return out;
  }
};

// Every operand against every operator, alone and combined: the rows WHERE
// keeps, the rows a policy shows and the rows UPDATE changes agree on both
// roads.
TEST_F(RowConditions, EveryComparisonAnswersAsTheTextEvaluator) {
  const char* operands[] = {
      "s",      "i",    "f",     "b",     "id",    "5",    "'5'",
      "'05'",   "5.0",  "'5.0'", "'+5'",  "'1e3'", "1000", "''",
      "'null'", "NULL", "-0",    "'abc'", "'a'",   "true", "9223372036854775807",
      "4.5",    "'nan'"};
  const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
  std::vector<std::string> conditions;
  for (const char* l : {"s", "i", "f", "b"})
    for (const char* op : ops)
      for (const char* r : operands) conditions.push_back(std::string(l) + " " + op + " " + r);
  for (const char* r : {"s", "i", "f"})
    for (const char* op : ops) conditions.push_back(std::string("'5' ") + op + " " + r);
  for (const char* c :
       {"s IS NULL", "s IS NOT NULL", "i IS NULL", "NOT (s = 5)", "NOT (i > 0) OR s = ''",
        "s = 5 AND i IS NOT NULL", "(s < 'b' OR i = 0) AND NOT (f >= 2.5)", "b", "NOT b",
        "b AND i > 0", "b OR s = 'null'", "NOT (s IS NULL) AND (i = -1 OR i = 2 OR i = 4)"})
    conditions.push_back(c);
  for (const std::string& cond : conditions) {
    SCOPED_TRACE(cond);
    const std::string where = "SELECT id FROM t WHERE " + cond;
    const std::vector<std::string> want = ids(where, "text");
    EXPECT_EQ(ids(where, ""), want);
    EXPECT_EQ(ids("SELECT id FROM t WHERE " + cond + " LIMIT 3", ""),
              ids(where + " LIMIT 3", "text"));

    must("CREATE POLICY p ON t FOR SELECT USING (" + cond + ")");
    ctx_->currentUser = "reader";
    EXPECT_EQ(ids("SELECT id FROM t", ""), want);
    EXPECT_EQ(ids("SELECT id FROM t", "text"), want);
    ctx_->currentUser.clear();
    must("DROP POLICY p ON t");

    // UPDATE's WHERE is tested during its scan; the unchanged rows count.
    for (const char* road : {"", "text"}) {
      useSetting(kRowConditionsSetting, road);
      ExecResult changed = runExpectingSuccess("UPDATE t SET i = i WHERE " + cond);
      useSetting(kRowConditionsSetting, "");
      EXPECT_EQ(changed.affectedRows, want.size()) << road;
    }
  }
}

}  // namespace
}  // namespace velmora::testing
