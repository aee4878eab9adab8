// A view read with the reader's condition and LIMIT applied while the view's
// rows are made answers what the same query answers over the view's rows
// made whole (view_rows = 'whole'): rows in order, columns and failures,
// for simple and other views, on behalf of a restricted user and after a
// reopen.
#include "velmoradb/exec/statements/view_filter.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "sql_script.h"

namespace velmora::testing {
namespace {

class ViewFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = freshTempDir("view_filter");
    db_ = std::make_unique<ScriptDatabase>(dir_);
    for (const char* sql : {
             "CREATE TABLE t (id INT PRIMARY KEY, name TEXT, v INT, s TEXT)",
             "INSERT INTO t (id, name, v, s) VALUES (1, 'ann', 5, '10'), (2, 'bo', NULL, '9'), (3, "
             "'al', 2, 'abc'), "
             "(4, NULL, 7, NULL), (5, 'cy', 5, '010'), (6, 'di', -1, '9.5'), (7, 'ed', 9, '10'), "
             "(95, 'zz', 5, '1')",
             // Aliases, a computed column and a filter.
             "CREATE VIEW pv AS SELECT id, name AS who, v, s, v * 2 AS dbl FROM t WHERE id < 90",
             // Two table columns whose names trade places.
             "CREATE VIEW rv AS SELECT id, v AS name, name AS v FROM t",
             "CREATE VIEW sv AS SELECT * FROM t",
             "CREATE VIEW vv AS SELECT id, who, dbl FROM pv WHERE dbl > 0",
             // Views whose rows the reader's condition cannot be applied to early.
             "CREATE VIEW ov AS SELECT id, v FROM t ORDER BY v DESC",
             "CREATE VIEW lv AS SELECT id, v FROM t LIMIT 5",
             "CREATE VIEW dv AS SELECT DISTINCT v FROM t",
             "CREATE VIEW gv AS SELECT v, COUNT(*) AS n FROM t GROUP BY v",
             "CREATE VIEW jv AS SELECT a.id, b.v FROM t a JOIN t b ON a.id = b.id",
             // A table under a policy, a user who may read it, and one table the user may not read.
             "CREATE TABLE p (id INT PRIMARY KEY, owner TEXT, n INT)",
             "INSERT INTO p (id, owner, n) VALUES (1, 'ann', 3), (2, 'bob', 4), (3, 'ann', NULL), "
             "(4, 'ann', 8)",
             "CREATE USER ann WITH PASSWORD 'pw-ann'",
             "CREATE POLICY own ON p FOR SELECT USING (owner = 'ann')",
             "GRANT SELECT ON p TO ann",
             "CREATE VIEW mine AS SELECT id, n, n + 1 AS next FROM p WHERE id > 0",
             "CREATE VIEW hidden AS SELECT id, name FROM t",
         }) {
      ExecResult r = db_->run(sql);
      ASSERT_TRUE(r.success) << sql << ": " << r.message;
    }
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The answer as lines: success or the failure's message, the columns,
  // then the rows in order.
  std::vector<std::string> answer(const std::string& sql, bool whole) {
    if (whole) {
      db_->ctx().settings[kViewRowsSetting] = "whole";
    } else {
      db_->ctx().settings.erase(kViewRowsSetting);
    }
    ExecResult r = db_->run(sql);
    if (!r.success) return {"error: " + r.message};
    return resultLines(r, true);
  }

  void expectSameAnswers(const std::vector<std::string>& queries) {
    for (const auto& sql : queries) {
      std::vector<std::string> whole = answer(sql, true);
      EXPECT_EQ(answer(sql, false), whole) << sql;
    }
  }

  std::string dir_;
  std::unique_ptr<ScriptDatabase> db_;
};

const std::vector<std::string> kReaderQueries = {
    "SELECT * FROM pv WHERE v > 3",
    "SELECT id FROM pv WHERE dbl >= 10 LIMIT 2",
    "SELECT id, who FROM pv WHERE who = 'bo' OR v IS NULL",
    "SELECT id FROM pv WHERE NOT (v > 2)",
    "SELECT id, s FROM pv WHERE s > 9",
    "SELECT id, s FROM pv WHERE s = 10 LIMIT 1 OFFSET 1",
    "SELECT id FROM pv WHERE s = '10' LIMIT 5 OFFSET 1",
    "SELECT id FROM pv WHERE who LIKE 'a%' LIMIT 3",
    "SELECT id FROM pv WHERE v BETWEEN 2 AND 5 AND who IS NOT NULL LIMIT 0",
    "SELECT id FROM pv WHERE v <> 3 ORDER BY dbl DESC LIMIT 3",
    "SELECT COUNT(*), SUM(dbl) FROM pv WHERE v IS NOT NULL",
    "SELECT DISTINCT v FROM pv WHERE v > 0 LIMIT 2",
    "SELECT pv.id, dbl + 1 FROM pv WHERE pv.v = 5",
    "SELECT x.id FROM pv x WHERE x.dbl = 10 LIMIT 1",
    "SELECT id FROM pv WHERE id = 95",
    "SELECT id FROM pv WHERE nosuch = 1",
    "SELECT id FROM pv WHERE v + 9223372036854775807 > 0",
    "SELECT id FROM pv WHERE CASE WHEN v > 4 THEN who ELSE NULL END IS NOT NULL LIMIT 2",
    // Conditions with calls and subqueries, and the view read twice.
    "SELECT id FROM pv WHERE datetime(who) = 'al' OR v = 5",
    "SELECT id FROM pv WHERE id IN (SELECT id FROM t WHERE v = 5) LIMIT 1",
    "SELECT id FROM pv WHERE v > 2 AND id IN (SELECT id FROM pv WHERE v < 8)",
    "SELECT id, (SELECT COUNT(*) FROM pv) FROM pv WHERE v = 5",
    "SELECT a.id FROM pv a JOIN pv b ON a.id = b.id WHERE a.v = 5",
    "SELECT id FROM t WHERE EXISTS (SELECT 1 FROM pv WHERE pv.id = t.id AND pv.v > 3)",
    "WITH pv AS (SELECT 1 AS id) SELECT id FROM pv WHERE id = 1",
    // Renamed columns, a star, a view over a view.
    "SELECT id, name, v FROM rv WHERE name > 4 AND v < 'c'",
    "SELECT * FROM sv WHERE name IS NULL OR s = '9' LIMIT 2",
    "SELECT * FROM vv WHERE dbl < 20 LIMIT 2",
    "SELECT who FROM vv WHERE dbl = 10",
    // Views of other shapes.
    "SELECT id FROM ov WHERE v > 2 LIMIT 3",
    "SELECT id FROM lv WHERE v > 2",
    "SELECT v FROM dv WHERE v > 2 ORDER BY v",
    "SELECT n FROM gv WHERE v = 5",
    "SELECT id FROM jv WHERE v = 5 LIMIT 2",
};

TEST_F(ViewFilterTest, ReaderConditionsAnswerAsOverTheWholeView) {
  expectSameAnswers(kReaderQueries);
  db_->reopen();
  expectSameAnswers(kReaderQueries);
}

TEST_F(ViewFilterTest, RestrictedUserSeesWhatThePoliciesAndGrantsLeave) {
  const std::vector<std::string> queries = {
      "SELECT * FROM mine WHERE n > 3",
      "SELECT id FROM mine WHERE next IS NULL OR n = 3 LIMIT 1",
      "SELECT id, n FROM mine WHERE id > 1 LIMIT 5",
      "SELECT id FROM hidden WHERE id > 1 LIMIT 2",
  };
  db_->setUser("ann");
  expectSameAnswers(queries);
  EXPECT_EQ(answer("SELECT id FROM mine WHERE n > 3", false),
            (std::vector<std::string>{"id", "4"}));
  db_->reopen();
  expectSameAnswers(queries);
}

}  // namespace
}  // namespace velmora::testing
