// Sorting under a LIMIT keeps only the best rows; these tests hold its rows
// and order to those of the full sort over many tables with heavy ties.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "velmoradb/exec/rows/row_values.h"

namespace velmora::testing {
namespace {

// Each test gets its database from DatabaseTest; this class adds only the reading of ids.
class SortTop : public DatabaseTest {
 protected:
  SortTop() : DatabaseTest("sort-top") {}

  // Returns the id column in result order. A failed query is reported with EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  std::vector<std::string> ids(const std::string& sql) {
    ExecResult r = run(sql);
    EXPECT_TRUE(r.success) << r.message << "\n" << sql;
    std::vector<std::string> out;
    for (const auto& row : r.rows) out.push_back(valueToString(row.at("id")));
    return out;
  }
};

TEST_F(SortTop, MatchesTheFullSortUnderEveryLimit) {
  ASSERT_TRUE(run("CREATE TABLE r (id INT PRIMARY KEY, a INT, b TEXT, c FLOAT)").success);
  std::mt19937 gen(7);
  std::string insert = "INSERT INTO r (id, a, b, c) VALUES ";
  for (int i = 0; i < 300; ++i) {
    if (i) insert += ", ";
    // With 7 values of a, 5 of b and 9 of c over 300 rows, each column repeats its values many
    // times.
    insert += "(" + std::to_string(i) + ", " + std::to_string(gen() % 7) + ", 'w" + std::to_string(gen() % 5) +
              "', " + std::to_string(gen() % 9) + ".5)";
  }
  ASSERT_TRUE(run(insert).success);
  const char* orders[] = {"a", "a DESC", "b DESC, a", "c, b DESC", "a, b, c DESC"};
  for (const char* order : orders) {
    // The query without a LIMIT is the reference. Comparing unique ids checks which of several
    // tied rows were kept and in what order.
    const std::vector<std::string> full = ids(std::string("SELECT id FROM r ORDER BY ") + order);
    ASSERT_EQ(full.size(), 300u);
    for (int limit : {1, 2, 17, 150, 299, 300, 500}) {
      for (int offset : {0, 5}) {
        std::string sql = std::string("SELECT id FROM r ORDER BY ") + order + " LIMIT " + std::to_string(limit) +
                          " OFFSET " + std::to_string(offset);
        // Both ends are clamped to the table: offset 5 with limit 299 would end at 304, so it ends
        // at 300 and 295 rows are expected.
        size_t from = std::min<size_t>(offset, full.size());
        size_t to = std::min<size_t>(from + limit, full.size());
        EXPECT_EQ(ids(sql), std::vector<std::string>(full.begin() + from, full.begin() + to)) << sql;
      }
    }
  }
}

}  // namespace
}  // namespace velmora::testing
