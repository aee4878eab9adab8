// A join's answer does not depend on its strategy: every query of a small
// corpus gives the same rows, in the same order, under the nested loop, the
// hash join and the index join, and the index join is chosen where looking
// the left rows up costs less than reading the indexed table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "db_fixture.h"
#include "velmoradb/exec/operators/join_frame.h"
#include "velmoradb/exec/operators/plan_exec.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/plan/lower_select.h"

namespace velmora::testing {
namespace {

class JoinStrategy : public DatabaseTest {
 protected:
  JoinStrategy() : DatabaseTest("joinstrategy") {}

  // The rows as lines of the result columns' texts, in the order they came.
  // Rows under a forced strategy; "" for the choice the engine makes.
  std::vector<std::string> lines(const std::string& sql, const char* strategy) {
    useSetting(kJoinStrategySetting, strategy);
    return cellLines(runExpectingSuccess(sql));
  }
  // The same lines sorted.
  std::vector<std::string> rows(const std::string& sql, const char* strategy) {
    std::vector<std::string> out = lines(sql, strategy);
    std::sort(out.begin(), out.end());
    return out;
  }

  // The strategy and key column the engine records on the first join node
  // of the query's plan when it runs it (under a forced strategy, if any).
  std::string chosen(const std::string& sql, const char* strategy = "") {
    if (*strategy) {
      ctx_->settings[kJoinStrategySetting] = strategy;
    } else {
      ctx_->settings.erase(kJoinStrategySetting);
    }
    IRPlanPtr plan = lowerSelect(parse(sql)->stmts().at(0));
    executePlan(ctx_, plan);
    const IRPlan* p = plan.get();
    while (p && p->kind != IRPlanKind::irpkJoin) {
      const IRPlan* source = nullptr;
      for (const IRPlanPtr* next :
           {&p->projectSource, &p->filterSource, &p->groupSource, &p->sortSource, &p->limitSource}) {
        if (*next) {
          source = next->get();
          break;
        }
      }
      p = source;
    }
    if (!p) return "no join";
    std::ostringstream out;
    out << p->joinStrategy << " " << p->joinHashCol;
    return out.str();
  }

  // The query gives the nested loop's lines, in order, under the hash join
  // and under the engine's own choice.
  void expectRoadsAgree(const char* sql) {
    const auto nested = lines(sql, "nested_loop");
    EXPECT_EQ(nested, lines(sql, "hash")) << sql;
    EXPECT_EQ(nested, lines(sql, "")) << sql;
  }

  void runAll(std::initializer_list<const char*> statements) {
    for (const char* sql : statements) ASSERT_TRUE(run(sql).success) << sql;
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
      // Subqueries over a table of the join under an alias read the join's row.
      "SELECT a.id, b.id FROM a JOIN b ON a.x = b.x WHERE EXISTS (SELECT 1 FROM b AS q WHERE q.id "
      "< b.id)",
      "SELECT a.id FROM a LEFT JOIN b ON a.x = b.x WHERE a.id >= (SELECT MAX(p.id) FROM a AS p "
      "WHERE p.y < a.y)",
      "SELECT id FROM a WHERE EXISTS (SELECT 1 FROM a AS p JOIN b AS q ON p.x = q.x WHERE q.id = "
      "a.id AND p.id <> a.id)",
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

// Only the left join column has an index: the left rows are in memory
// already, so the join hashes them instead of reading them again through the
// index; composite, RIGHT and FULL joins hash too.
TEST_F(JoinStrategy, LeftIndexedJoinsGiveTheSameRows) {
  runAll({"CREATE TABLE a (id INT PRIMARY KEY, x TEXT, y TEXT)", "CREATE TABLE b (id INT PRIMARY KEY, x TEXT, z TEXT)",
          "CREATE INDEX ax ON a (x)",
          "INSERT INTO a (id, x, y) VALUES (1, '1', 'p'), (2, '01', 'q'), (3, NULL, 'r'), (4, '2.0', 's'), "
          "(5, '', 't'), (6, 'abc', 'u'), (7, '9223372036854775807', 'v'), (8, '1', 'w'), (9, '2', 'x')",
          "INSERT INTO b (id, x, z) VALUES (1, '1', 'k'), (2, '2', 'l'), (3, NULL, 'm'), (5, 'ABC', 'o'), "
          "(6, '1.0', 'p'), (7, '9223372036854775806', 'q'), (8, '1', 'r'), (9, 'zz', 's')"});
  struct Case {
    const char* sql;
    const char* strategy;  // recorded on the (first) join node; not checked when absent
  };
  const Case cases[] = {
      {"SELECT a.id, b.id FROM a JOIN b ON a.x = b.x", "jsHashJoin x"},
      {"SELECT a.id, b.id FROM a JOIN b ON b.x = a.x", "jsHashJoin x"},
      {"SELECT a.id, b.id FROM a AS p JOIN b AS q ON q.x = p.x", "jsHashJoin x"},
      {"SELECT x, a.x, b.x, y, z, a.id, b.id FROM a JOIN b ON a.x = b.x", "jsHashJoin x"},
      {"SELECT * FROM a JOIN b ON a.x = b.x", "jsHashJoin x"},
      {"SELECT a.id, b.id, z FROM a JOIN b ON a.x = b.id", "jsHashJoin id"},
      // WITH results are bound by the statement, so only the rows are compared.
      {"WITH s AS (SELECT id, x FROM b) SELECT a.id, s.id FROM a JOIN s ON a.x = s.x", nullptr},
      {"WITH a AS (SELECT id, x FROM b) SELECT a.id, b.id FROM a JOIN b ON a.x = b.x", nullptr},
      {"SELECT a.id, b.id FROM a JOIN b ON a.x = b.x WHERE b.z <> 'k'", "jsHashJoin x"},
      {"SELECT a.id, COUNT(*) FROM a JOIN b ON a.x = b.x GROUP BY a.id", "jsHashJoin x"},
      // The indexed table on the right side is as large as the left side:
      // reading it costs less than a lookup per left row.
      {"SELECT a.id, b.id FROM b JOIN a ON b.x = a.x", "jsHashJoin x"},
      {"SELECT a.id, b.id FROM a JOIN b ON a.y = b.z", "jsHashJoin z"},
      {"SELECT a.id, b.id FROM a JOIN b ON a.id = b.id", "jsHashJoin id"},
      {"SELECT a.id, b.id FROM a LEFT JOIN b ON a.x = b.x", "jsHashJoin x"},
      {"SELECT a.y, b.z FROM a LEFT JOIN b ON b.x = a.x WHERE b.id IS NULL", "jsHashJoin x"},
      {"SELECT a.id, b.id FROM a RIGHT JOIN b ON a.x = b.x", "jsHashJoin x"},
      {"SELECT a.id, b.id FROM a FULL JOIN b ON a.x = b.x", "jsHashJoin x"},
      {"SELECT a.id, b.id FROM a JOIN b ON a.x = b.x AND a.y = b.z", "jsHashJoin x"},
      {"SELECT a.id, b.id FROM a JOIN b ON a.x < b.x", "jsNestedLoop "},
      {"SELECT a.id, b.id FROM a JOIN b ON a.x = b.z", "jsHashJoin z"},
  };
  for (const auto& c : cases) {
    const auto nested = lines(c.sql, "nested_loop");
    EXPECT_EQ(nested, lines(c.sql, "hash")) << c.sql;
    EXPECT_EQ(nested, lines(c.sql, "")) << c.sql;
    if (c.strategy) {
      EXPECT_EQ(chosen(c.sql), c.strategy) << c.sql;
    }
  }
  // A probe value the index cannot look up (the empty text) leaves the join to the hash join.
  ASSERT_TRUE(run("INSERT INTO b (id, x, z) VALUES (10, 'q', '')").success);
  EXPECT_EQ(chosen("SELECT a.id, b.id FROM a JOIN b ON a.x = b.z"), "jsHashJoin z");
  EXPECT_EQ(rows("SELECT a.id, b.id FROM a JOIN b ON a.x = b.z", "nested_loop"),
            rows("SELECT a.id, b.id FROM a JOIN b ON a.x = b.z", ""));

  // Rows come in the nested loop's order: left rows first, each with its
  // partners in right-row order.
  const char* pairs = "SELECT a.id, b.id FROM a JOIN b ON a.x = b.x";
  const std::vector<std::string> leftOrder = {"1|1|", "1|6|", "1|8|", "2|1|", "2|6|", "2|8|",
                                              "4|2|", "8|1|", "8|6|", "8|8|", "9|2|"};
  EXPECT_EQ(lines(pairs, ""), leftOrder);
  EXPECT_EQ(lines(pairs, "nested_loop"), leftOrder);

  // With a usable index on the right column a forced index join looks it
  // up (a left value the index cannot look up, the empty text, would stop it).
  runAll({"CREATE INDEX bz ON b (z)", "DELETE FROM a WHERE id = 5"});
  EXPECT_EQ(chosen("SELECT a.id, b.id FROM a JOIN b ON a.x = b.z", "index"), "jsIndexJoin z");
  EXPECT_EQ(lines("SELECT a.id, b.id FROM a JOIN b ON a.x = b.z", "nested_loop"),
            lines("SELECT a.id, b.id FROM a JOIN b ON a.x = b.z", "index"));
}

// An INNER join under a LIMIT gives the first rows, in order, that it gives
// without one, however it runs (the left rows read only until they make the
// limit, or every strategy run in full).
TEST_F(JoinStrategy, InnerJoinUnderALimitGivesTheLeadingRows) {
  runAll({"CREATE TABLE a (id INT PRIMARY KEY, x TEXT, y TEXT)", "CREATE TABLE b (id INT PRIMARY KEY, x TEXT, z TEXT)",
          "INSERT INTO a (id, x, y) VALUES (1, '1', 'p'), (2, '01', 'q'), (3, NULL, 'r'), (4, '2.0', 's'), "
          "(5, '', 't'), (6, 'abc', 'u'), (7, '2', 'v'), (8, '1', 'w')",
          "INSERT INTO b (id, x, z) VALUES (1, '1', 'k'), (2, '2', 'l'), (3, NULL, 'm'), (4, '', 'n'), "
          "(5, '1.0', 'p'), (6, 'zz', 'q')"});
  const char* corpus[] = {
      "SELECT a.id, b.id FROM a JOIN b ON a.x = b.x LIMIT 3",
      "SELECT a.id, b.id FROM a JOIN b ON b.x = a.x LIMIT 2 OFFSET 3",
      "SELECT * FROM a JOIN b ON a.x = b.x LIMIT 4",
      "SELECT x, y, z FROM a AS p JOIN b AS q ON q.x = p.x LIMIT 5",
      "SELECT s.id, b.z FROM (SELECT id, x FROM a WHERE y <> 'q') AS s JOIN b ON s.x = b.x LIMIT 3",
      "SELECT s.k, b.id FROM (SELECT x AS k, id FROM a) AS s JOIN b ON b.x = s.k LIMIT 1",
      "SELECT a.id, b.id FROM a JOIN b ON a.x = b.x AND a.y = b.z LIMIT 1",
      "SELECT a.id, b.id FROM a JOIN b ON a.x = b.x AND b.id > 1 LIMIT 2",
      "SELECT a.id, b.id FROM a JOIN b ON a.x = b.x WHERE b.z <> 'k' LIMIT 2",
      "SELECT a.id, b.id FROM a JOIN b ON a.x = b.x LIMIT 0",
      "SELECT a.id, b.id FROM a JOIN b ON a.x = b.x LIMIT 50",
      "SELECT a.id, c.id FROM a JOIN b ON a.x = b.x JOIN a AS c ON c.id = b.id LIMIT 3",
  };
  for (const char* sql : corpus) expectRoadsAgree(sql);
  EXPECT_EQ(lines("SELECT a.id, b.id FROM a JOIN b ON a.x = b.x LIMIT 3", ""),
            (std::vector<std::string>{"1|1|", "1|5|", "2|1|"}));
}

// The rows an index join reads through the right table's index pass the
// user's SELECT policies as a scan's rows do, and reflect later writes.
TEST_F(JoinStrategy, IndexedJoinReadsRowsAsTheUserMaySee) {
  runAll({"CREATE TABLE a (id INT PRIMARY KEY, x TEXT, y TEXT)", "CREATE TABLE b (id INT PRIMARY KEY, x TEXT)",
          "CREATE INDEX ax ON a (x)",
          "INSERT INTO a (id, x, y) VALUES (1, 'k', 'open'), (2, 'k', 'hidden'), (3, 'm', 'open')",
          "INSERT INTO b (id, x) VALUES (1, 'k'), (2, 'm'), (3, 'n')", "CREATE USER ann WITH PASSWORD 'pw-ann'",
          "CREATE POLICY open_only ON a FOR SELECT USING (y = 'open')", "GRANT SELECT ON a TO ann",
          "GRANT SELECT ON b TO ann"});
  const char* sql = "SELECT a.id, b.id FROM b JOIN a ON b.x = a.x";
  const std::vector<std::string> all = {"1|1|", "2|1|", "3|2|"};
  EXPECT_EQ(lines(sql, "index"), all);
  EXPECT_EQ(lines(sql, ""), all);
  EXPECT_EQ(chosen(sql, "index"), "jsIndexJoin x");
  ctx_->currentUser = "ann";
  const std::vector<std::string> visible = {"1|1|", "3|2|"};
  EXPECT_EQ(lines(sql, "index"), visible);
  EXPECT_EQ(chosen(sql, "index"), "jsIndexJoin x");
  EXPECT_EQ(lines(sql, "nested_loop"), visible);
  EXPECT_EQ(lines(sql, "hash"), visible);
  EXPECT_EQ(lines("SELECT b.id, a.id, y FROM a RIGHT JOIN b ON b.x = a.x", "hash"),
            lines("SELECT b.id, a.id, y FROM a RIGHT JOIN b ON b.x = a.x", "nested_loop"));
  ctx_->currentUser.clear();
  // A row whose value moved away no longer joins under the old value.
  runAll({"UPDATE a SET x = 'n' WHERE id = 1", "DELETE FROM a WHERE id = 3"});
  EXPECT_EQ(rows(sql, "index"), (std::vector<std::string>{"1|3|", "2|1|"}));
  EXPECT_EQ(rows(sql, "index"), rows(sql, "nested_loop"));
  // An open transaction's writes are seen by a scan, so its joins scan.
  runAll({"BEGIN", "INSERT INTO a (id, x, y) VALUES (4, 'm', 'open')"});
  EXPECT_EQ(rows(sql, "index"), (std::vector<std::string>{"1|3|", "2|1|", "4|2|"}));
  EXPECT_EQ(chosen(sql, "index"), "jsHashJoin x");
  runAll({"ROLLBACK"});
  EXPECT_EQ(chosen(sql, "index"), "jsIndexJoin x");
}

// Random tables of number spellings, letter cases and NULLs, the right join
// column indexed: the index join and the hash join give the nested loop's rows.
TEST_F(JoinStrategy, RandomIndexedJoinsMatchTheNestedLoop) {
  runAll({"CREATE TABLE a (id INT PRIMARY KEY, x TEXT)", "CREATE TABLE b (id INT PRIMARY KEY, x TEXT)",
          "CREATE INDEX bx ON b (x)"});
  // Values the index declines to look up (the empty text, nan, inf) are left
  // out here: any of them leaves the whole join to the hash join.
  const std::vector<std::string> pool = {"'1'",   "'01'",  "'+1'",  "'1.0'", "'1e0'", "'2'",
                                         "'2.0'", "'10'",  "'1_0'", "'.5'",  "'0.5'", "'0'",
                                         "'-0'",  "'0.0'", "'abc'", "'ABC'", "' 1'",  "NULL",
                                         "'9007199254740993'", "'9223372036854775807'", "'-9223372036854775808'"};
  // Spellings the index does not look up: a float that rounds onto a
  // neighbouring integer and an integer beyond 64 bits. With them the join
  // runs as a hash join, which must still give the nested loop's rows.
  const std::vector<std::string> unindexed = {"'9007199254740992.0'", "'9223372036854775808'", "'9.3e18'"};
  struct Query {
    const char* sql;
    const char* indexed;  // the strategy a forced index join records
  };
  const Query queries[] = {
      {"SELECT a.id, a.x, b.id, b.x FROM a JOIN b ON a.x = b.x", "jsIndexJoin x"},
      {"SELECT a.id, b.id FROM a LEFT JOIN b ON b.x = a.x", "jsIndexJoin x"},
      {"SELECT p.id, q.id, x FROM a AS p JOIN b AS q ON p.x = q.id", "jsHashJoin id"},
  };
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 pick(seed);
    const bool indexable = seed <= 8;
    std::vector<std::string> values = pool;
    if (!indexable) values.insert(values.end(), unindexed.begin(), unindexed.end());
    runAll({"DELETE FROM a", "DELETE FROM b"});
    for (const char* table : {"a", "b"}) {
      std::string sql = std::string("INSERT INTO ") + table + " (id, x) VALUES ";
      for (int i = 0; i < 40; ++i) {
        sql += (i ? ", (" : "(") + std::to_string(i) + ", " + values[pick() % values.size()] + ")";
      }
      ASSERT_TRUE(run(sql).success) << sql;
    }
    for (const auto& q : queries) {
      const auto nested = lines(q.sql, "nested_loop");
      EXPECT_EQ(nested, lines(q.sql, "")) << "seed " << seed << ": " << q.sql;
      EXPECT_EQ(nested, lines(q.sql, "hash")) << "seed " << seed << ": " << q.sql;
      EXPECT_EQ(nested, lines(q.sql, "index")) << "seed " << seed << ": " << q.sql;
      if (indexable) {
        EXPECT_EQ(chosen(q.sql, "index"), q.indexed) << "seed " << seed << ": " << q.sql;
      }
    }
  }
}

// Composite keys, conditions beside the equalities, every outer kind and
// chains of joins over random tables of number spellings and NULLs: the
// hash join gives the nested loop's rows in the nested loop's order, whichever
// side is the smaller one it builds on.
TEST_F(JoinStrategy, CompositeOuterAndResidualJoinsMatchTheNestedLoop) {
  runAll({"CREATE TABLE a (id INT PRIMARY KEY, x TEXT, y TEXT)", "CREATE TABLE b (id INT PRIMARY KEY, x TEXT, y TEXT)",
          "CREATE TABLE c (id INT PRIMARY KEY, x TEXT)"});
  const std::vector<std::string> pool = {"'1'", "'01'", "'1.0'", "'2'", "'abc'", "'ABC'", "''", "NULL", "'2e0'"};
  struct Query {
    const char* sql;
    const char* strategy;  // recorded on the first join node; not checked when absent
  };
  const Query queries[] = {
      {"SELECT a.id, b.id FROM a JOIN b ON a.x = b.x AND a.y = b.y", "jsHashJoin x"},
      {"SELECT a.id, b.id FROM a JOIN b ON b.y = a.y AND a.id < b.id", "jsHashJoin y"},
      {"SELECT a.id, b.id, b.y FROM a LEFT JOIN b ON a.x = b.x AND b.y IS NOT NULL", "jsHashJoin x"},
      {"SELECT a.id, b.id FROM a RIGHT JOIN b ON b.x = a.x", "jsHashJoin x"},
      {"SELECT a.id, a.x, b.id, b.x FROM a FULL JOIN b ON a.x = b.x AND a.y = b.y", "jsHashJoin x"},
      {"SELECT * FROM a FULL JOIN b ON a.y = b.y AND a.id + b.id > 10", "jsHashJoin y"},
      {"SELECT a.id, b.id, c.id FROM a JOIN b ON a.x = b.x JOIN c ON c.x = b.y", nullptr},
      {"SELECT a.id, b.id, c.id FROM a LEFT JOIN b ON a.x = b.x LEFT JOIN c ON c.x = a.y AND c.id > a.id", nullptr},
      {"SELECT a.id, b.id, c.id FROM a FULL JOIN b ON a.x = b.x RIGHT JOIN c ON c.x = b.y", nullptr},
      {"SELECT a.id, b.id FROM a JOIN b ON a.x = b.x OR a.y = b.y", "jsNestedLoop "},
      {"SELECT a.id, b.id FROM a JOIN b ON a.x = a.y AND b.x = b.y", "jsNestedLoop "},
  };
  for (unsigned seed = 1; seed <= 8; ++seed) {
    std::mt19937 pick(seed);
    runAll({"DELETE FROM a", "DELETE FROM b", "DELETE FROM c"});
    // The left table is the smaller one in odd seeds, the larger in even ones.
    const int sizes[] = {seed % 2 ? 12 : 30, seed % 2 ? 30 : 12, 15};
    const char* tables[] = {"a", "b", "c"};
    for (int t = 0; t < 3; ++t) {
      std::string sql = std::string("INSERT INTO ") + tables[t] + (t < 2 ? " (id, x, y) VALUES " : " (id, x) VALUES ");
      for (int i = 0; i < sizes[t]; ++i) {
        sql += (i ? ", (" : "(") + std::to_string(i) + ", " + pool[pick() % pool.size()];
        if (t < 2) sql += ", " + pool[pick() % pool.size()];
        sql += ")";
      }
      ASSERT_TRUE(run(sql).success) << sql;
    }
    for (const auto& q : queries) {
      const auto nested = lines(q.sql, "nested_loop");
      EXPECT_EQ(nested, lines(q.sql, "hash")) << "seed " << seed << ": " << q.sql;
      EXPECT_EQ(nested, lines(q.sql, "")) << "seed " << seed << ": " << q.sql;
      if (q.strategy) {
        EXPECT_EQ(chosen(q.sql), q.strategy) << q.sql;
      }
    }
  }
}

// A projection of plain items over a hash join reads cells of merged rows
// that hold only the names it reads: whatever the items' names (plain names
// both sides have, in padded rows too; qualifiers, aliases and table names;
// expressions over both sides; ON conditions beside the equality that read
// other columns), the rows are the nested loop's, in its order. Integer keys
// meet their other spellings as numbers.
TEST_F(JoinStrategy, PlainItemsOverAHashJoinGiveTheNestedLoopsRows) {
  runAll({"CREATE TABLE a (id INT PRIMARY KEY, k INT, x TEXT, j TEXT)",
          "CREATE TABLE b (id INT PRIMARY KEY, k TEXT, y TEXT)",
          "CREATE TABLE c (id INT PRIMARY KEY, k TEXT)",
          "INSERT INTO a (id, k, x, j) VALUES (1, 5, 'p', '{\"n\": 1}'), (2, 1000, 'q', NULL), (3, "
          "NULL, 'r', '{}'), "
          "(4, 0, 's', '[1]'), (5, -7, NULL, NULL), (6, 5, 't', NULL), (7, 9007199254740993, 'u', "
          "NULL)",
          "INSERT INTO b (id, k, y) VALUES (1, '05', 'k'), (2, '+5', NULL), (3, '5.0', 'm'), (4, "
          "'1_000', 'n'), "
          "(5, '1e3', 'o'), (6, '-0.0', 'p'), (7, NULL, 'q'), (8, '\\N', 'r'), (9, 'five', 's'), "
          "(10, '-7', 't'), "
          "(11, '9007199254740992.0', 'u'), (12, '9007199254740993', 'v'), (13, ' 5', 'w')",
          "INSERT INTO c (id, k) VALUES (1, 'k'), (2, 'm'), (3, 'p'), (4, NULL)",
          // Keys close together, below zero too, are held by their offset.
          "CREATE TABLE d (id INT PRIMARY KEY, k TEXT)",
          "INSERT INTO d (id, k) VALUES (1, '-7'), (2, '-07'), (3, '0'), (4, '-1'), (5, '5'), (6, "
          "'-7.0'), (7, 'x')",
          // Stored rows of one table that carry different names: rows
          // written before a column was added lack it.
          "CREATE TABLE w (id INT PRIMARY KEY, k INT, gone TEXT)",
          "INSERT INTO w (id, k, gone) VALUES (1, 5, 'old'), (5, 0, 'older')",
          "ALTER TABLE w ADD COLUMN late TEXT",
          "INSERT INTO w (id, k, late) VALUES (3, 5, 'new')"});
  const char* corpus[] = {
      "SELECT a.id, b.id FROM a JOIN b ON a.k = b.k",
      "SELECT b.id, a.id, b.k, a.k FROM a JOIN b ON b.k = a.k",
      "SELECT a.id AS n, b.id AS n, a.x AS m FROM a JOIN b ON b.k = a.k",
      "SELECT id, k, x, y FROM a JOIN b ON a.k = b.k",
      "SELECT id, k, x, y FROM a RIGHT JOIN b ON a.k = b.k",
      "SELECT id, k, a.id, b.k FROM a FULL JOIN b ON a.k = b.k",
      "SELECT id, b.y FROM b LEFT JOIN a ON a.k = b.k",
      "SELECT p.id, q.y, a.x, b.y FROM a AS p JOIN b AS q ON p.k = q.k",
      "SELECT p.id, a.id, q.id FROM a AS p JOIN a AS q ON p.k = q.id",
      "SELECT a.id + b.id AS s, -a.k, b.y IS NULL, CASE WHEN a.x < b.y THEN a.x ELSE b.y END FROM "
      "a LEFT JOIN b "
      "ON a.k = b.k",
      "SELECT a.id, b.id = a.id AND NOT b.y = 'k', a.j ->> 'n' FROM a JOIN b ON a.k = b.k",
      // A qualified name the merged rows lack reads the plain name.
      "SELECT z.y, a.y, b.q, a.b.y, b.a.x FROM a JOIN b ON a.k = b.k",
      "SELECT b.y FROM a JOIN b ON a.k = b.k AND a.id < b.id",
      "SELECT a.x, b.y FROM a FULL JOIN b ON a.k = b.k AND b.y > a.x",
      "SELECT b.id, 7, 'z' FROM a JOIN b ON a.k = b.k AND a.k > 0",
      "SELECT DISTINCT a.k, b.y FROM a JOIN b ON a.k = b.k",
      "SELECT a.id, c.id FROM a JOIN b ON a.k = b.k JOIN c ON c.k = b.y",
      "SELECT a.id, c.k FROM a LEFT JOIN b ON a.k = b.k LEFT JOIN c ON c.k = a.x AND c.id > a.id",
      "SELECT a.id, b.id FROM a JOIN b ON a.k = b.k ORDER BY b.y DESC, a.id",
      "SELECT a.id, b.id FROM a JOIN b ON a.k = b.k WHERE b.y <> 'm'",
      "SELECT a.id, d.id FROM a JOIN d ON a.k = d.k",
      "SELECT a.id, d.id FROM d LEFT JOIN a ON d.k = a.k",
      "SELECT * FROM a JOIN w ON a.k = w.k",
      "SELECT w.id, gone, w.gone, late, a.id FROM w LEFT JOIN a ON a.k = w.k",
  };
  for (const char* sql : corpus) expectRoadsAgree(sql);
  // -7 meets '-7', '-07' and '-7.0', 0 meets '0', 5 meets '5'.
  EXPECT_EQ(rows("SELECT a.id, d.id FROM a JOIN d ON a.k = d.k", "hash"),
            (std::vector<std::string>{"1|5|", "4|3|", "5|1|", "5|2|", "5|6|", "6|5|"}));
  // 5 meets '05', '+5' and '5.0', not ' 5' or 'five'; 1000 meets '1_000' and
  // '1e3'; NULL and the NULL text meet nothing.
  EXPECT_EQ(rows("SELECT a.id, b.id FROM a JOIN b ON a.k = b.k", "hash"),
            (std::vector<std::string>{"1|1|", "1|2|", "1|3|", "2|4|", "2|5|", "4|6|", "5|10|",
                                      "6|1|", "6|2|", "6|3|", "7|12|"}));
}

}  // namespace
}  // namespace velmora::testing
