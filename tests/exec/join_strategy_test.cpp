// A join's answer does not depend on its strategy: every query of a small
// corpus gives the same rows under the nested loop and under the hash join.
#include <gtest/gtest.h>

#include <algorithm>

#include "db_fixture.h"
#include "velmoradb/exec/operators/join_frame.h"
#include "velmoradb/exec/row_values.h"

namespace velmora::testing {
namespace {

class JoinStrategy : public DatabaseTest {
 protected:
  JoinStrategy() : DatabaseTest("joinstrategy") {}

  // The rows as sorted lines of the result columns' texts.
  // Rows under a forced strategy; "" for the choice the engine makes.
  std::vector<std::string> rows(const std::string& sql, const char* strategy) {
    if (*strategy) {
      ctx_->settings[kJoinStrategySetting] = strategy;
    } else {
      ctx_->settings.erase(kJoinStrategySetting);
    }
    ExecResult r = run(sql);
    EXPECT_TRUE(r.success) << sql << ": " << r.message;
    std::vector<std::string> out;
    for (const auto& row : r.rows) {
      std::string line;
      for (const auto& c : r.columns) {
        auto it = row.find(c);
        line += (it == row.end() ? std::string("<none>") : valueToString(it->second)) + "|";
      }
      out.push_back(std::move(line));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(JoinStrategy, EveryStrategyGivesTheSameRows) {
  for (const char* sql :
       {"CREATE TABLE a (id INT PRIMARY KEY, x TEXT, y TEXT)", "CREATE TABLE b (id INT PRIMARY KEY, x TEXT, z TEXT)",
        "INSERT INTO a (id, x, y) VALUES (1, '1', 'p'), (2, '01', 'q'), (3, NULL, 'r'), (4, '2.0', 's'), (5, '', 't'), "
        "(6, 'abc', 'u'), (7, '9223372036854775807', 'v')",
        "INSERT INTO b (id, x, z) VALUES (1, '1', 'k'), (2, '2', 'l'), (3, NULL, 'm'), (4, '', 'n'), (5, 'ABC', 'o'), "
        "(6, '1.0', 'p'), (7, '9223372036854775806', 'q')"}) {
    ASSERT_TRUE(run(sql).success) << sql;
  }
  const char* corpus[] = {
      "SELECT a.id, b.id FROM a JOIN b ON a.x = b.x",
      "SELECT a.id, b.id FROM a JOIN b ON b.x = a.x",
      "SELECT a.id, b.id FROM a AS p JOIN b AS q ON q.x = p.x",
      "SELECT a.id, b.id FROM a JOIN b ON a.id = b.id",
      "SELECT * FROM a JOIN b ON a.y = b.z",
      "SELECT a.id, b.id FROM a LEFT JOIN b ON a.x = b.x",
      "SELECT a.y, b.z FROM a LEFT JOIN b ON b.x = a.x WHERE b.id IS NULL",
      "SELECT a.id, b.id FROM a JOIN b ON a.x = b.id",
      "SELECT a.id, c.id FROM a JOIN b ON a.x = b.x JOIN a AS c ON c.id = b.id",
      "SELECT a.id, COUNT(*) FROM a LEFT JOIN b ON a.x = b.x GROUP BY a.id",
  };
  for (const char* sql : corpus) {
    EXPECT_EQ(rows(sql, "nested_loop"), rows(sql, "hash")) << sql;
  }
  // With an index on b.x the joins on it look the index up.
  ASSERT_TRUE(run("CREATE INDEX bx ON b (x)").success);
  ASSERT_TRUE(run("INSERT INTO b (id, x, z) VALUES (8, '01', 'r'), (9, '+2', 's')").success);
  for (const char* sql : corpus) {
    const auto nested = rows(sql, "nested_loop");
    EXPECT_EQ(nested, rows(sql, "")) << sql;
  }
}

}  // namespace
}  // namespace velmora::testing
