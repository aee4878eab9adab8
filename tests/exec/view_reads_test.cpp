// Views read anywhere in a SELECT (joins, FROM subqueries, LATERAL, set
// operations, IN/EXISTS and scalar subqueries) give what the same query gives
// over a table of the view's name holding the view's rows, column names and
// qualifiers included.
#include <gtest/gtest.h>

#include "db_fixture.h"

namespace velmora::testing {
namespace {

// Compares what queries answer over a view with what they answer over a table of the same name and
// rows. SetUp fills the base tables, must() runs statements that have to succeed, and linesOf()
// turns an answer into text lines that can be compared. A second test checks that WITH names and
// view names do not leak into each other.
class ViewReadsTest : public DatabaseTest {
 protected:
  ViewReadsTest() : DatabaseTest("view_reads") {}

  void SetUp() override {
    DatabaseTest::SetUp();
    must("CREATE TABLE emp (id INT PRIMARY KEY, name TEXT, dept TEXT, pay INT)");
    // The two rows added here fail pay > 8: 7 is too small, and a NULL pay makes the condition
    // unknown. They give NOT IN, NOT EXISTS and EXCEPT something to find.
    must("INSERT INTO emp (id, name, dept, pay) VALUES " + std::string(kStaffRows) +
         ", (5, 'ed', 'ops', 7), (7, 'gus', 'eng', NULL)");
    must("CREATE TABLE dept (code TEXT PRIMARY KEY, title TEXT)");
    // No employee is in 'hr', and fay has no dept, so outer joins meet unmatched rows on both
    // sides.
    must("INSERT INTO dept (code, title) VALUES ('eng', 'Engineering'), ('ops', 'Operations'), ('hr', 'People')");
  }
  // A failed ASSERT leaves only this helper; the calling test carries on with its next statement.
  void must(const std::string& sql) {
    ExecResult r = run(sql);
    ASSERT_TRUE(r.success) << sql << ": " << r.message;
  }
  // A failure becomes a single line, while a success starts with the column names, so differing
  // headers also count as a mismatch.
  std::vector<std::string> linesOf(const std::string& sql) {
    ExecResult r = run(sql);
    if (!r.success) return {"error: " + r.message};
    return resultLines(r, true);
  }

  // The rows of emp that the view keeps (pay > 8).
  static constexpr const char* kStaffRows =
      "(1, 'ann', 'eng', 10), (2, 'bob', 'eng', 9), (3, 'cy', 'ops', 100), (4, 'di', 'eng', 30), "
      "(6, 'fay', NULL, 12)";
};

TEST_F(ViewReadsTest, ViewAnswersAsATableOfItsRows) {
  // Row order is part of the comparison, so the queries sort their results.
  const std::vector<std::string> queries = {
      "SELECT * FROM staff ORDER BY id",
      "SELECT s.name, d.title FROM staff s JOIN dept d ON s.dept = d.code ORDER BY s.name",
      "SELECT staff.name, dept.title FROM staff JOIN dept ON staff.dept = dept.code ORDER BY 1",
      "SELECT * FROM staff JOIN dept ON staff.dept = dept.code ORDER BY staff.id",
      "SELECT * FROM dept d, staff s WHERE s.dept = d.code ORDER BY s.id",
      "SELECT d.code, s.name FROM dept d LEFT JOIN staff s ON s.dept = d.code ORDER BY 1, 2",
      "SELECT d.code, s.name FROM staff s RIGHT JOIN dept d ON s.dept = d.code ORDER BY 1, 2",
      "SELECT d.code, s.name FROM staff s FULL JOIN dept d ON s.dept = d.code ORDER BY 1, 2",
      "SELECT a.name, b.name FROM staff a JOIN staff b ON a.dept = b.dept AND a.pay < b.pay ORDER BY 1, 2",
      "SELECT e.name, s.pay FROM emp e JOIN staff s ON s.id = e.id WHERE s.pay < 50 ORDER BY 1",
      "SELECT d.title, COUNT(*), SUM(s.pay) FROM staff s JOIN dept d ON s.dept = d.code GROUP BY d.title ORDER BY 1",
      "SELECT DISTINCT s.dept FROM staff s JOIN dept d ON d.code = s.dept ORDER BY 1",
      "SELECT x.name FROM (SELECT name, pay FROM staff WHERE pay < 50) x ORDER BY x.pay",
      "SELECT name FROM emp WHERE id IN (SELECT id FROM staff) ORDER BY name",
      "SELECT name FROM emp WHERE id NOT IN (SELECT id FROM staff) ORDER BY name",
      "SELECT name FROM emp WHERE EXISTS (SELECT 1 FROM staff WHERE staff.id = emp.id) ORDER BY name",
      "SELECT name FROM emp e WHERE NOT EXISTS (SELECT 1 FROM staff s WHERE s.name = e.name) ORDER BY name",
      "SELECT code, (SELECT COUNT(*) FROM staff s WHERE s.dept = dept.code) FROM dept ORDER BY code",
      "SELECT d.code, x.name FROM dept d CROSS JOIN LATERAL "
      "(SELECT name FROM staff WHERE staff.dept = d.code ORDER BY pay DESC LIMIT 1) x ORDER BY 1",
      "SELECT name FROM staff UNION SELECT name FROM emp WHERE pay < 8 ORDER BY 1",
      "SELECT name FROM emp EXCEPT SELECT name FROM staff ORDER BY 1",
      "SELECT dept FROM staff INTERSECT SELECT code FROM dept ORDER BY 1",
      "WITH top AS (SELECT * FROM staff WHERE pay > 9) SELECT t.name, d.title FROM top t JOIN dept d "
      "ON t.dept = d.code ORDER BY 1",
      "SELECT r.name, d.title FROM rich r JOIN dept d ON r.dept = d.code ORDER BY 1",
      "SELECT name FROM emp WHERE pay > (SELECT MIN(pay) FROM staff WHERE name IN (SELECT name FROM rich)) ORDER BY 1",
  };
  // `rich` reads `staff`, so it follows whichever of the two `staff` is.
  must("CREATE VIEW staff AS SELECT id, name, dept, pay FROM emp WHERE pay > 8");
  // Keeps cy, di and fay. Fay's NULL dept matches no code, so joining this view to dept gives two
  // rows.
  must("CREATE VIEW rich AS SELECT name, dept FROM staff WHERE pay >= 12");
  // These answers have to be collected before the view is dropped, because the table then takes
  // over its name.
  std::vector<std::vector<std::string>> overView;
  for (const auto& q : queries) overView.push_back(linesOf(q));

  must("DROP VIEW staff");
  must("CREATE TABLE staff (id INT PRIMARY KEY, name TEXT, dept TEXT, pay INT)");
  // The same literal went into emp, so the table holds exactly the five rows the view kept.
  must("INSERT INTO staff (id, name, dept, pay) VALUES " + std::string(kStaffRows));
  for (size_t i = 0; i < queries.size(); ++i) {
    std::vector<std::string> overTable = linesOf(queries[i]);
    // Without this check, two equal error messages or two empty results would pass as agreement;
    // both give just one line.
    EXPECT_GT(overTable.size(), 1u) << queries[i];  // every query finds rows
    EXPECT_EQ(overView[i], overTable) << queries[i];
  }
}

// A WITH result of a view's name hides the view in the query that binds it,
// and a view's own query never sees the WITH results of the query reading it.
TEST_F(ViewReadsTest, WithResultsAndViewsKeepApart) {
  must("CREATE VIEW staff AS SELECT name FROM emp WHERE pay > 8");
  must("CREATE VIEW names AS SELECT name FROM staff");
  EXPECT_EQ(linesOf("WITH staff AS (SELECT 'zed' AS name) SELECT s.name FROM staff s"),
            (std::vector<std::string>{"s.name", "zed"}));
  // The view `names` reads the view `staff` with its five rows, not the single WITH row, which
  // would give 1.
  EXPECT_EQ(linesOf("WITH staff AS (SELECT 'zed' AS name) SELECT COUNT(*) FROM names"),
            (std::vector<std::string>{"count(*)", "5"}));
  // Here `emp` means two things: the stored table inside the view, and the WITH row in the
  // subquery. The view's five names do not include 'zed', so the count is 0. The pay of 99 passes
  // the view's filter, so a WITH result leaking into the view would show up as 1.
  EXPECT_EQ(linesOf("WITH emp AS (SELECT 'zed' AS name, 99 AS pay) SELECT COUNT(*) FROM staff "
                    "WHERE name IN (SELECT name FROM emp)"),
            (std::vector<std::string>{"count(*)", "0"}));
}

}  // namespace
}  // namespace velmora::testing
