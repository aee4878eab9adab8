// Random small tables with NULLs, loaded into this engine and into SQLite:
// grouping, HAVING, inner and left joins and window functions whose meaning
// the two agree on must give the same multiset of rows; GROUP BY positions
// and aliases likewise, and ORDER BY after a set operation the same rows in
// the same order.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "exec/differential/peer_rows.h"
#include "exec/sql_script.h"
#include "velmoradb/exec/execute.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/query/parser.h"
#include "velmoradb/storage/lsm.h"

namespace velmora::testing {
namespace {

class SqliteDifferential : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = freshTempDir("sqlitediff");
    store_ = newLSMTree(dir_, kDefaultMemtableSize);
    ctx_ = newExecutionContext(store_);
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(db_);
    ctx_.reset();
    store_->close();
    std::filesystem::remove_all(dir_);
  }

  void both(const std::string& sql) {
    ExecResult r = executeQuery(ctx_, parse(sql));
    ASSERT_TRUE(r.success) << sql << ": " << r.message;
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << sql << ": " << (err ? err : "");
  }

  Rows ours(const std::string& sql, bool sorted = true) {
    ExecResult r = executeQuery(ctx_, parse(sql));
    EXPECT_TRUE(r.success) << sql << ": " << r.message;
    return engineRows(r, sorted);
  }

  Rows theirs(const std::string& sql, bool sorted = true) { return sqliteRows(db_, sql, sorted); }

  // Fresh tables t1 (id, g, c, v) and t2 (id, w) of up to nine rows, g, v
  // and w with NULLs, c never NULL, under the round's names.
  void randomTables(std::mt19937& rng, int round) {
    auto maybeNull = [&](int range) {
      std::uniform_int_distribution<int> d(0, range);
      int v = d(rng);
      return v == range ? std::string("NULL") : std::to_string(v);
    };
    both(named("CREATE TABLE t1 (id INT PRIMARY KEY, g INT, c INT, v INT)", round));
    both(named("CREATE TABLE t2 (id INT PRIMARY KEY, w INT)", round));
    std::uniform_int_distribution<int> size(0, 9);
    const int n1 = size(rng), n2 = size(rng);
    for (int i = 0; i < n1; ++i) {
      both(named("INSERT INTO t1 (id, g, c, v) VALUES (" + std::to_string(i) + ", " + maybeNull(3) +
                     ", " + std::to_string(rng() % 3) + ", " + maybeNull(5) + ")",
                 round));
    }
    for (int i = 0; i < n2; ++i) {
      both(named("INSERT INTO t2 (id, w) VALUES (" + std::to_string(i) + ", " + maybeNull(5) + ")",
                 round));
    }
  }

  // Both engines answer the query, with "t1" and "t2" renamed to the
  // round's tables, with the same rows (in the same order unless `sorted`).
  void expectSameRows(const std::string& query, int round, bool sorted = true) {
    const std::string sql = named(query, round);
    EXPECT_EQ(ours(sql, sorted), theirs(sql, sorted)) << "round " << round << ": " << sql;
  }

  // The query with "t1" and "t2" renamed to the round's tables.
  static std::string named(std::string sql, int round) {
    for (const char* t : {"t1", "t2"}) {
      const std::string to = std::string(t) + "_" + std::to_string(round);
      for (size_t at = sql.find(t); at != std::string::npos; at = sql.find(t, at + to.size())) {
        sql.replace(at, 2, to);
      }
    }
    return sql;
  }

  std::string dir_;
  LSMTreePtr store_;
  ExecutionContextPtr ctx_;
  sqlite3* db_ = nullptr;
};

TEST_F(SqliteDifferential, RandomTablesGiveTheSameRows) {
  std::mt19937 rng(20261226);
  const char* queries[] = {
      "SELECT g, COUNT(*), COUNT(v), SUM(v), MIN(v), MAX(v) FROM t1 GROUP BY g",
      "SELECT g, COUNT(*) FROM t1 GROUP BY g HAVING COUNT(*) > 1",
      "SELECT g AS k, COUNT(*) AS n FROM t1 GROUP BY k HAVING n > 1",
      // A name that is both a column and an alias means the column.
      "SELECT MIN(v) AS g, COUNT(*) FROM t1 GROUP BY g",
      "SELECT COUNT(*) AS c FROM t1 GROUP BY c HAVING c > 0",
      "SELECT g, c, SUM(v) + 1, MAX(v) - MIN(v) FROM t1 GROUP BY g, c",
      "SELECT COUNT(*), SUM(v), MIN(c) FROM t1 WHERE v > 2",
      "SELECT COUNT(*) + 1, - SUM(c) FROM t1",
      "SELECT t1.id, t2.id FROM t1 JOIN t2 ON t1.v = t2.w",
      "SELECT t1.id, t2.id FROM t1 JOIN t2 ON t2.w = t1.g",
      "SELECT t1.id, t2.id, t2.w FROM t1 LEFT JOIN t2 ON t1.v = t2.w",
      "SELECT t1.id FROM t1 LEFT JOIN t2 ON t1.c = t2.w WHERE t2.id IS NULL",
      "SELECT t1.g, COUNT(t2.id) FROM t1 LEFT JOIN t2 ON t1.v = t2.w GROUP BY t1.g",
      "SELECT id, ROW_NUMBER() OVER (PARTITION BY g ORDER BY id) FROM t1",
      "SELECT id, RANK() OVER (ORDER BY c), DENSE_RANK() OVER (PARTITION BY g ORDER BY c) FROM t1",
      "SELECT id, LAG(v) OVER (ORDER BY id), LEAD(v, 2) OVER (PARTITION BY g ORDER BY id) FROM t1",
  };
  for (int round = 0; round < 12; ++round) {
    randomTables(rng, round);
    for (const char* q : queries) expectSameRows(q, round);
  }
}

// A grouped query over t1 whose keys are written as select-list positions,
// aliases or the expressions themselves, with a HAVING that may name an
// alias. An alias never shares a column's name (there the column wins, which
// fixed queries above cover).
std::string randomGroupedQuery(std::mt19937& rng) {
  const char* keys[] = {"g", "c", "g + c", "c * 2", "v % 3", "v - c"};
  const char* aggs[] = {"COUNT(*)", "COUNT(v)", "SUM(v)", "MIN(v)", "MAX(g)", "SUM(c) + 1"};
  const int nKeys = 1 + static_cast<int>(rng() % 2), nAggs = 1 + static_cast<int>(rng() % 2);
  std::string select, groupBy;
  for (int i = 0; i < nKeys; ++i) {
    const std::string key = keys[rng() % 6], alias = "k" + std::to_string(i);
    select += (i ? ", " : "") + key + " AS " + alias;
    groupBy += (i ? ", " : "");
    switch (rng() % 3) {
      case 0:
        groupBy += std::to_string(i + 1);
        break;
      case 1:
        groupBy += alias;
        break;
      default:
        groupBy += key;
        break;
    }
  }
  for (int i = 0; i < nAggs; ++i)
    select += std::string(", ") + aggs[rng() % 6] + " AS a" + std::to_string(i);
  std::string sql = "SELECT " + select + " FROM t1 GROUP BY " + groupBy;
  switch (rng() % 3) {
    case 0:
      sql += " HAVING a0 > " + std::to_string(rng() % 4);
      break;
    case 1:
      sql += " HAVING k0 IS NOT NULL";
      break;
    default:
      break;
  }
  return sql;
}

// A UNION, UNION ALL, INTERSECT or EXCEPT of never-NULL columns ordered by
// every column (by position or name, either direction), so that the order
// is fully given; sometimes with LIMIT and OFFSET.
std::string randomOrderedSetOperation(std::mt19937& rng) {
  const char* ops[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
  std::string sql = "SELECT c, id % 4 AS r FROM t1 WHERE id > " + std::to_string(rng() % 4) + " " +
                    ops[rng() % 4] + " SELECT id % 3, id FROM t2";
  const char* names[] = {"c", "r"};
  const int first = static_cast<int>(rng() % 2);
  sql += " ORDER BY ";
  for (int i = 0; i < 2; ++i) {
    const int col = (first + i) % 2;
    sql += (i ? ", " : "") + (rng() % 2 ? std::to_string(col + 1) : std::string(names[col]));
    if (rng() % 2) sql += " DESC";
  }
  if (rng() % 3 == 0)
    sql += " LIMIT " + std::to_string(1 + rng() % 4) + " OFFSET " + std::to_string(rng() % 3);
  return sql;
}

TEST_F(SqliteDifferential, GroupingNamesAndOrderedSetOperationsAgree) {
  std::mt19937 rng(20261227);
  for (int round = 100; round < 112; ++round) {
    randomTables(rng, round);
    for (int i = 0; i < 12; ++i) {
      expectSameRows(randomGroupedQuery(rng), round);
      expectSameRows(randomOrderedSetOperation(rng), round, false);
    }
  }
}

// Subqueries over the outer query's own table under an alias: the alias names
// the inner rows and the table's name the outer row, in scalar, EXISTS and IN
// subqueries, under a join, two levels deep and inside a FROM subquery.
TEST_F(SqliteDifferential, SelfCorrelatedAliasedSubqueriesGiveTheSameRows) {
  std::mt19937 rng(20261228);
  auto pick = [&](std::initializer_list<const char*> options) {
    return std::string(*(options.begin() + rng() % options.size()));
  };
  // x.<col> <op> <outer>.<col>, sometimes with a second condition.
  auto correlation = [&](const std::string& outer) {
    std::string c = "x." + pick({"g", "c", "v"}) + " " + pick({"=", "<", ">", "<>"}) + " " + outer +
                    "." + pick({"g", "c", "v"});
    if (rng() % 3 == 0) c += " AND x.id <> " + outer + ".id";
    return c;
  };
  auto query = [&]() -> std::string {
    const bool aliased = rng() % 4 == 0;
    const std::string outer = aliased ? "o" : "t1";
    const std::string from = aliased ? "t1 AS o" : "t1";
    const std::string agg = pick({"COUNT(*)", "MAX(x.v)", "MIN(x.c)", "SUM(x.g)", "COUNT(x.v)"});
    switch (rng() % 7) {
      case 0:
        return "SELECT id FROM " + from + " WHERE v " + pick({"<", ">=", "="}) + " (SELECT " + agg +
               " FROM t1 AS x WHERE " + correlation(outer) + ")";
      case 1:
        return "SELECT id, (SELECT " + agg + " FROM t1 AS x WHERE " + correlation(outer) +
               ") FROM " + from;
      case 2:
        return "SELECT id FROM " + from + " WHERE " + pick({"", "NOT "}) +
               "EXISTS (SELECT 1 FROM t1 AS x WHERE " + correlation(outer) + ")";
      case 3:
        return "SELECT id FROM " + from + " WHERE " + pick({"g", "c", "v"}) +
               pick({" IN", " NOT IN"}) + " (SELECT x." + pick({"g", "c", "v"}) +
               " FROM t1 AS x WHERE " + correlation(outer) + ")";
      case 4:
        return "SELECT t1.id, t2.id FROM t1 " + pick({"JOIN", "LEFT JOIN"}) +
               " t2 ON t1.v = t2.w WHERE EXISTS (SELECT 1 FROM t1 AS x WHERE " + correlation("t1") +
               ")";
      case 5:
        return "SELECT id FROM " + from + " WHERE EXISTS (SELECT 1 FROM t2 WHERE t2.w " +
               pick({"=", "<>"}) + " " + outer + ".c AND " + pick({"", "NOT "}) +
               "EXISTS (SELECT 1 FROM t1 AS x WHERE " + correlation(outer) + "))";
      default:
        return "SELECT d.id FROM (SELECT id FROM t1 WHERE " + pick({"", "NOT "}) +
               "EXISTS (SELECT 1 FROM t1 AS x WHERE " + correlation("t1") + ")) AS d";
    }
  };
  for (int round = 200; round < 210; ++round) {
    randomTables(rng, round);
    for (int i = 0; i < 30; ++i) expectSameRows(query(), round);
  }
}

// The settings that force each query road back to its older form, one set
// per run; the empty set is the engine's own choice.
using Road = std::map<std::string, std::string>;
const std::vector<Road>& allRoads() {
  static const std::vector<Road> roads = {
      {},
      {{"view_rows", "whole"},
       {"join_strategy", "nested"},
       {"correlated_subquery", "rescan"},
       {"in_subquery_path", "scan"},
       {"subquery_index_path", "scan"},
       {"policy_scan", "copy"},
       {"row_conditions", "text"}},
      {{"join_strategy", "hash"}, {"correlated_subquery", "hash"}},
      {{"join_strategy", "index"}},
      {{"join_strategy", "nested"}, {"in_subquery_path", "scan"}},
      {{"correlated_subquery", "rescan"}},
  };
  return roads;
}

std::string describe(const Road& road) {
  std::string out;
  for (const auto& [k, v] : road) out += k + "=" + v + " ";
  return out.empty() ? "engine's choice" : out;
}

// One generated query. `limit` is appended to `sql` for this engine; SQLite
// answers without it, so that the limited rows must be among its rows and as
// many as the limit leaves. `sqlite` is false where the dialects part (texts
// that read as numbers compare as numbers here).
struct RoadQuery {
  std::string sql;
  std::string limit;
  size_t take = 0, skip = 0;
  bool sqlite = true;
};

class SqliteRoads : public SqliteDifferential {
 protected:
  void reopen() {
    ctx_.reset();
    store_->close();
    store_ = newLSMTree(dir_, kDefaultMemtableSize);
    ctx_ = newExecutionContext(store_);
  }

  void useRoad(const Road& road) {
    for (const char* k : {"view_rows", "join_strategy", "correlated_subquery", "in_subquery_path",
                          "subquery_index_path", "policy_scan", "row_conditions"})
      ctx_->settings.erase(k);
    for (const auto& [k, v] : road) ctx_->settings[k] = v;
  }

  // t1 (id, g, c, v, f, s, n) with indexes on g, f, s and n, t2 (id, w, k)
  // with an index on w only, and a view of t1's filtered, renamed and
  // computed columns. Numbers, floats, texts, '' and NULL; n holds numbers
  // written as texts.
  void roadTables(std::mt19937& rng, int round) {
    auto pick = [&](std::initializer_list<const char*> options) {
      return std::string(*(options.begin() + rng() % options.size()));
    };
    both(named("CREATE TABLE t1 (id INT PRIMARY KEY, g INT, c INT, v INT, f FLOAT, s TEXT, n TEXT)",
               round));
    both(named("CREATE TABLE t2 (id INT PRIMARY KEY, w INT, k INT)", round));
    for (const char* col : {"g", "f", "s", "n"})
      both(named(std::string("CREATE INDEX t1_") + col + " ON t1 (" + col + ")", round));
    both(named("CREATE INDEX t2_w ON t2 (w)", round));
    both(named("CREATE VIEW t1v AS SELECT id, g AS gg, v + 1 AS vp, s, n FROM t1 WHERE c <> 1",
               round));
    // A view whose own limit comes before the reader's condition.
    both(
        named("CREATE VIEW t1w AS SELECT id, s AS name, f FROM t1 WHERE g IS NOT NULL ORDER BY id "
              "LIMIT 6",
              round));
    const int n1 = 4 + static_cast<int>(rng() % 40), n2 = 3 + static_cast<int>(rng() % 8);
    for (int i = 0; i < n1; ++i) {
      both(named("INSERT INTO t1 VALUES (" + std::to_string(i) + ", " +
                     pick({"-3", "-1", "0", "1", "2", "3", "NULL"}) + ", " +
                     std::to_string(rng() % 3) + ", " + pick({"-2", "0", "1", "4", "7", "NULL"}) +
                     ", " + pick({"-1.5", "0", "0.25", "2", "3.5", "NULL"}) + ", " +
                     pick({"''", "'a'", "'ab'", "'b'", "'B'", "'ba'", "NULL"}) + ", " +
                     pick({"'10'", "'9'", "'-1'", "'2.5'", "'0'", "''", "NULL"}) + ")",
                 round));
    }
    for (int i = 0; i < n2; ++i) {
      both(named("INSERT INTO t2 VALUES (" + std::to_string(i * 2 - 3) + ", " +
                     pick({"-3", "-1", "0", "1", "2", "NULL"}) + ", " +
                     pick({"-2", "0", "1", "2", "4", "7", "NULL"}) + ")",
                 round));
    }
    // A reader whose policy on t1 hides rows: a comparison of the row's own
    // columns, or a computed one.
    if (round == 300) engine("CREATE USER road_reader WITH PASSWORD 'road-reader-pw'");
    for (const char* t : {"t1", "t2", "t1v", "t1w"})
      engine(named(std::string("GRANT SELECT ON ") + t + " TO road_reader", round));
    engine(named("CREATE POLICY hide_some ON t1 FOR SELECT USING (" +
                     pick({"g <> 1", "s > 'a' OR g IS NULL", "NOT (n < '5')", "v * 2 > 0"}) + ")",
                 round));
  }

  void engine(const std::string& sql) {
    ExecResult r = executeQuery(ctx_, parse(sql));
    ASSERT_TRUE(r.success) << sql << ": " << r.message;
  }

  RoadQuery roadQuery(std::mt19937& rng) {
    auto pick = [&](std::initializer_list<const char*> options) {
      return std::string(*(options.begin() + rng() % options.size()));
    };
    auto num = [&] { return pick({"-3", "-2", "-1", "0", "1", "2", "3"}); };
    RoadQuery q;
    auto limited = [&] {
      q.take = 1 + rng() % 4;
      q.skip = rng() % 2 ? rng() % 3 : 0;
      q.limit = " LIMIT " + std::to_string(q.take);
      if (q.skip) q.limit += " OFFSET " + std::to_string(q.skip);
    };
    switch (rng() % 33) {
      // A reader's condition and limit over the view.
      case 0:
        q.sql = "SELECT id, gg, vp FROM t1v WHERE gg " + pick({">", "<=", "<>"}) + " " + num();
        limited();
        break;
      case 1:
        q.sql = "SELECT * FROM t1v WHERE vp IS NULL OR s = '' OR gg " + pick({"IS NULL", "> 1"});
        limited();
        break;
      case 2:
        q.sql = "SELECT id, n FROM t1v WHERE n " + pick({">", "<", "="}) + " " +
                pick({"2", "'9'", "-1", "2.5"});
        if (rng() % 2) limited();
        q.sqlite = false;
        break;
      case 3:
        q.sql =
            "SELECT vp, gg FROM t1v WHERE vp BETWEEN " + num() + " AND " + pick({"3", "5", "8"});
        break;
      // INNER equality joins, on an unindexed and on an indexed right column.
      case 4:
        q.sql = "SELECT t1.id, t2.id FROM t1 JOIN t2 ON t1.v = t2.k";
        limited();
        break;
      case 5:
        q.sql = "SELECT t1.id, t2.id, t2.k FROM t1 JOIN t2 ON t2.w = t1.g";
        if (rng() % 2) limited();
        break;
      case 6:
        q.sql = "SELECT d.id, t2.id FROM (SELECT id, v FROM t1) AS d JOIN t2 ON d.v = t2.k";
        limited();
        break;
      case 7:
        q.sql = "SELECT t1.id, t2.w FROM t1 JOIN t2 ON t1.c = t2.k WHERE t1.g " + pick({">", "<"}) +
                " " + num();
        if (rng() % 2) limited();
        break;
      // Correlated subqueries on indexed and primary-key columns.
      case 8:
        q.sql = "SELECT id FROM t1 WHERE " + pick({"", "NOT "}) +
                "EXISTS (SELECT 1 FROM t2 WHERE t2.w = t1." + pick({"g", "v", "c"}) + ")";
        break;
      case 9:
        q.sql = "SELECT id FROM t1 WHERE EXISTS (SELECT 1 FROM t2 WHERE t2.id = t1.v AND t2.k " +
                pick({">", "<"}) + " " + num() + ")";
        break;
      case 10:
        q.sql = "SELECT id, (SELECT " + pick({"MAX(t2.k)", "COUNT(*)", "SUM(t2.id)"}) +
                " FROM t2 WHERE t2.w = t1." + pick({"g", "v"}) + ") FROM t1";
        break;
      case 11:
        q.sql = "SELECT id, (SELECT COUNT(*) FROM t1 AS x WHERE x." + pick({"g", "s", "f"}) +
                " = t1." + pick({"g", "s", "f", "c"}) + ") FROM t1";
        break;
      case 12:
        q.sql = "SELECT id FROM t1 WHERE c " + pick({"IN", "NOT IN"}) +
                " (SELECT t2.k FROM t2 WHERE t2.w = t1.g)";
        break;
      case 13:
        q.sql = "SELECT id, (SELECT t2.k FROM t2 WHERE t2.id = t1.v) FROM t1";
        break;
      // IN (uncorrelated subquery) over indexed columns.
      case 14:
        q.sql = "SELECT id, v FROM t1 WHERE " + pick({"g", "f", "id"}) + " " +
                pick({"IN", "NOT IN"}) + " (SELECT " + pick({"w", "k"}) + " FROM t2 WHERE k " +
                pick({">", "<>"}) + " " + num() + ")";
        break;
      case 15:
        q.sql = "SELECT id FROM t1 WHERE s IN (SELECT x.s FROM t1 AS x WHERE x.c = " +
                std::to_string(rng() % 3) + ")";
        break;
      case 16:
        q.sql = "SELECT id FROM t1 WHERE n IN (SELECT k FROM t2)";
        q.sqlite = false;
        break;
      // Ranges on indexed columns.
      case 17:
        q.sql = "SELECT id, g FROM t1 WHERE g " +
                pick({"BETWEEN -2 AND 1", "NOT BETWEEN -1 AND 1", "> -2", "<= 0", "< -1", ">= 3",
                      "BETWEEN 2 AND -2"}) +
                (rng() % 3 ? "" : " AND g < " + num());
        break;
      case 18:
        q.sql = "SELECT id, f FROM t1 WHERE f " + pick({"BETWEEN -1 AND 1.5", "< 0.25", ">= 0.25",
                                                        "> -1.5", "BETWEEN 0 AND 0", "<= 2"});
        break;
      case 19:
        q.sql = "SELECT id, s FROM t1 WHERE s " + pick({"BETWEEN 'a' AND 'b'", "> ''", ">= ''",
                                                        "< 'b'", "<= 'B'", "BETWEEN '' AND 'a'"});
        break;
      case 20:
        q.sql = "SELECT id, n FROM t1 WHERE n " +
                pick({"BETWEEN -1 AND 9", "> 2", "< '10'", ">= 0", "BETWEEN '' AND '2'"});
        q.sqlite = false;
        break;
      // Keys of another type than the indexed column's: floats, and
      // numbers written as texts.
      case 22:
        q.sql = "SELECT id, name FROM t1w WHERE " +
                pick({"name > 'a'", "f < 1", "name IS NULL", "id > 2"});
        if (rng() % 2) limited();
        break;
      case 23:
        q.sql = "SELECT id FROM t1 WHERE EXISTS (SELECT 1 FROM t1 AS x WHERE x." +
                pick({"n", "id", "g"}) + " = t1." + pick({"n", "f", "g"}) + " AND x.id <> t1.id)";
        q.sqlite = false;
        break;
      case 24:
        q.sql = "SELECT t1.id, t2.id FROM t1 JOIN t2 ON t1." + pick({"n", "f"}) + " = t2." +
                pick({"w", "k", "id"});
        if (rng() % 2) limited();
        q.sqlite = false;
        break;
      case 25:
        q.sql =
            "SELECT d.id, t2.id FROM (SELECT id, v * 1 AS v FROM t1 WHERE c > 0) AS d JOIN t2 ON "
            "d.v = t2.k";
        limited();
        break;
      // Subqueries whose own WHERE reads through an index: ranges on the
      // primary key and on an index, points, correlated or not.
      case 27:
        q.sql = "SELECT id, v FROM t1 WHERE " + pick({"g", "v", "c"}) + " " +
                pick({"IN", "NOT IN"}) + " (SELECT " + pick({"w", "k"}) + " FROM t2 WHERE id " +
                pick({"BETWEEN -1 AND 3", "< 2", ">= 1", "> 100"}) + ")";
        break;
      case 28:
        q.sql = "SELECT id FROM t2 WHERE w " + pick({"IN", "NOT IN"}) + " (SELECT " +
                pick({"g", "c", "v"}) + " FROM t1 WHERE " +
                pick({"g = 1", "s = 'a'", "f = 0.25", "id = 3", "g = 1 AND c > 0",
                      "f BETWEEN 0 AND 2", "s >= 'b'"}) +
                ")";
        break;
      case 29:
        q.sql = "SELECT id FROM t1 WHERE " + pick({"", "NOT "}) +
                "EXISTS (SELECT 1 FROM t2 WHERE " +
                pick({"id > 0", "w BETWEEN -1 AND 1", "w = 1", "id <= 1"}) + " AND t2.k " +
                pick({">", "=", "<"}) + " t1.v)";
        break;
      // A scalar subquery without ORDER BY answers its first row in scan order.
      case 30:
        q.sql = "SELECT id, (SELECT " + pick({"s", "id", "f"}) + " FROM t1 AS x WHERE " +
                pick({"id > 2", "g BETWEEN 0 AND 2", "s > 'a'", "f < 1", "g = 2"}) + ") FROM t2";
        q.sqlite = false;
        break;
      case 31:
        q.sql = "SELECT id, (SELECT " + pick({"COUNT(*)", "MAX(v)", "SUM(g)"}) + " FROM t1 WHERE " +
                pick({"g >= 0", "id < 4", "s = 'b'", "f > 0"}) +
                " AND t1.c = t2.k), (SELECT MIN(k) FROM t2 AS y WHERE id " + pick({"> 0", "< 3"}) +
                ") FROM t2";
        break;
      case 32:
        q.sql =
            "WITH t2 AS (SELECT id, g AS w, c AS k FROM t1 WHERE c > 0) SELECT id FROM t1 WHERE "
            "v " +
            pick({"IN", "NOT IN"}) + " (SELECT w FROM t2 WHERE id " + pick({"< 3", "> -2"}) + ")";
        break;
      default:
        q.sql = "SELECT id FROM t1 WHERE id " + pick({"BETWEEN 2 AND 5", "> 6", "<= 1", "< -1"});
        if (rng() % 2) limited();
        break;
    }
    return q;
  }

  // The query answers alike on every road, and as SQLite does where the
  // dialects agree.
  void expectSameOnEveryRoad(const RoadQuery& q, const std::string& when, int round) {
    const std::string sql = named(q.sql + q.limit, round);
    const bool ordered = !q.limit.empty();
    // The current user's answers, alike on every road.
    auto everyRoad = [&](const std::string& who) {
      std::optional<Rows> first;
      for (const Road& road : allRoads()) {
        useRoad(road);
        Rows got = ours(sql, !ordered);
        if (!first)
          first = got;
        else
          EXPECT_EQ(got, *first) << when << ", " << describe(road) << " against the engine's choice"
                                 << who << ": " << sql;
      }
      return *first;
    };
    const Rows first = everyRoad("");
    // As the reader under t1's policy too.
    ctx_->currentUser = "road_reader";
    everyRoad(", as a reader");
    ctx_->currentUser.clear();
    useRoad({});
    if (!q.sqlite) return;
    Rows want = theirs(named(q.sql, round));
    if (!ordered) {
      EXPECT_EQ(first, want) << when << ": " << sql;
      return;
    }
    const size_t expected = want.size() > q.skip ? std::min(q.take, want.size() - q.skip) : 0;
    EXPECT_EQ(first.size(), expected) << when << ": " << sql;
    Rows rest = want;
    for (const std::string& row : first) {
      auto at = std::find(rest.begin(), rest.end(), row);
      EXPECT_NE(at, rest.end()) << when << ": " << sql << " gave " << row;
      if (at != rest.end()) rest.erase(at);
    }
  }

  std::string roadWrite(std::mt19937& rng) {
    auto pick = [&](std::initializer_list<const char*> options) {
      return std::string(*(options.begin() + rng() % options.size()));
    };
    switch (rng() % 8) {
      case 0:
        return "UPDATE t1 SET v = v + 1 WHERE g " + pick({"BETWEEN -1 AND 1", "> 0", "IS NULL"});
      case 6:
        return "UPDATE t1 SET g = g + 1, n = '" + pick({"9", "10", ""}) + "' WHERE g " +
               pick({">= 0", "< 1"});
      case 7:
        return "UPDATE t1 SET id = id + 1000 WHERE " + pick({"c = 2", "id < 5", "s = 'a'"});
      case 1:
        return "DELETE FROM t1 WHERE s " + pick({"= ''", "> 'a'", "IS NULL"}) + " OR f < " +
               pick({"0", "-1"});
      case 2:
        return "UPDATE t1 SET g = g - 1, s = 'ab' WHERE id IN (SELECT k FROM t2)";
      case 3:
        return "DELETE FROM t2 WHERE EXISTS (SELECT 1 FROM t1 WHERE t1.g = t2.w AND t1.c = 0)";
      case 4:
        return "UPDATE t1 SET f = f * 2, c = 1 WHERE c = " + pick({"0", "2"});
      default:
        return "DELETE FROM t1 WHERE g " + pick({"< 0", "BETWEEN 1 AND 2"});
    }
  }
};

// Each query runs under every road setting: the answers agree with each
// other and with SQLite, on fresh tables, after a reopen (indexes filled at
// first use), and after writes whose own roads vary.
TEST_F(SqliteRoads, EveryRoadGivesTheSameRows) {
  std::mt19937 rng(20261229);
  for (int round = 300; round < 308; ++round) {
    roadTables(rng, round);
    for (int i = 0; i < 12; ++i) expectSameOnEveryRoad(roadQuery(rng), "fresh", round);
    reopen();
    for (int i = 0; i < 12; ++i) expectSameOnEveryRoad(roadQuery(rng), "reopened", round);
    // Writes first reach indexes not yet filled, the last ones inside a
    // transaction that reads its own writes.
    reopen();
    for (int i = 0; i < 4; ++i) {
      if (i == 3) both("BEGIN");
      const std::string write = named(roadWrite(rng), round);
      useRoad(allRoads()[rng() % allRoads().size()]);
      both(write);
      useRoad({});
      for (const char* all : {"SELECT * FROM t1", "SELECT * FROM t2"}) expectSameRows(all, round);
      if (i == 1) reopen();
      for (int j = 0; j < 4; ++j) expectSameOnEveryRoad(roadQuery(rng), "after " + write, round);
      if (i == 3) both("COMMIT");
    }
  }
}

}  // namespace
}  // namespace velmora::testing
