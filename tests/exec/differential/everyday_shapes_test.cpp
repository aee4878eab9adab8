// Everyday query shapes on random small tables, run here and in SQLite:
// projections with arithmetic and CASE, conditions of every kind (three-valued
// NOT, IN lists with NULL, BETWEEN, LIKE, IN and EXISTS subqueries), grouping
// with DISTINCT aggregates and HAVING, whole-input aggregates over empty and
// all-NULL inputs, inner and outer joins with conditions in ON or in WHERE,
// self-joins and three-table joins, FROM subqueries and WITH results (also
// recursive), scalar subqueries in the select list, set operations, window
// functions, ORDER BY with mixed directions, ties, LIMIT and OFFSET, DISTINCT,
// reads of views, larger indexed tables before and after a reopen, and row
// changes through multi-row VALUES, UPDATE and DELETE with subqueries.
//
// Where the dialects part, the queries say so in the text SQLite gets: NULL
// sorts last here (NULLS LAST / NULLS FIRST there) and LIKE minds letter case
// (a pragma there). Left out: `/` on integers (a float here), comparisons
// whose results are selected as values (true/false here), texts that read as
// numbers (compared as numbers here), string functions and `||`, window
// frames that lie wholly outside the partition (they hold the nearest row
// here), and INSERT ... SELECT and ON CONFLICT, which this dialect lacks.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "exec/differential/peer_rows.h"
#include "exec/sql_script.h"

namespace velmora::testing {
namespace {

// One generated statement: the text this engine runs, the text SQLite runs,
// and whether the order of the rows is part of the answer.
struct Shape {
  std::string ours;
  std::string theirs;
  bool ordered = false;
};

// Views over t and u of the shapes readers meet: filtered and computed,
// grouped, joined, cut by their own ORDER BY and LIMIT, DISTINCT, windowed,
// and with a scalar subquery.
const char* const kViews[] = {
    "CREATE VIEW v1 AS SELECT t.id, t.g, t.v + 1 AS vp, t.s FROM t WHERE t.v IS NOT NULL",
    "CREATE VIEW v2 AS SELECT g, COUNT(*) AS n, MAX(v) AS m, MIN(s) AS ms FROM t GROUP BY g",
    "CREATE VIEW v3 AS SELECT t.id, u.id AS uid, u.w FROM t LEFT JOIN u ON u.w = t.v",
    "CREATE VIEW v4 AS SELECT id, s FROM t ORDER BY id DESC LIMIT 5",
    "CREATE VIEW v5 AS SELECT DISTINCT g, s FROM t",
    "CREATE VIEW v6 AS SELECT id, ROW_NUMBER() OVER (PARTITION BY g ORDER BY id) AS rn FROM t",
    "CREATE VIEW v7 AS SELECT t.id, (SELECT COUNT(*) FROM u WHERE u.w = t.v) AS c FROM t",
};

class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}

  int below(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  bool coin() { return below(2) == 1; }
  std::string pick(std::initializer_list<const char*> options) {
    return *(options.begin() + below(static_cast<int>(options.size())));
  }

  // t (id, g, v, s, f) of up to eleven rows and u (id, w, s) of up to six,
  // every column but the key with NULLs; s holds '' and letters of both cases.
  // Large: t of 20 to 299 rows under scattered keys, u of 5 to 59, and
  // indexes on some of the columns (named after `round`).
  std::vector<std::string> tables(bool large = false, int round = 0) {
    std::vector<std::string> out = {
        "CREATE TABLE t (id INT PRIMARY KEY, g INT, v INT, s TEXT, f FLOAT)",
        "CREATE TABLE u (id INT PRIMARY KEY, w INT, s TEXT)"};
    std::vector<int> ids;
    if (large) {
      for (const char* col : {"g", "v", "s", "f"})
        if (coin())
          out.push_back("CREATE INDEX t_" + std::string(col) + std::to_string(round) + " ON t (" +
                        col + ")");
      if (coin()) out.push_back("CREATE INDEX u_w" + std::to_string(round) + " ON u (w)");
      for (int i = 0; i < 1000; ++i) ids.push_back(i);
      std::shuffle(ids.begin(), ids.end(), rng_);
      ids.resize(20 + below(280));
    } else {
      for (int i = 0, n = below(12); i < n; ++i) ids.push_back(i);
    }
    // At most fifty rows a statement.
    for (size_t first = 0; first < ids.size(); first += 50) {
      std::string rows;
      for (size_t i = first; i < ids.size() && i < first + 50; ++i) {
        rows += (i > first ? ", (" : "(") + std::to_string(ids[i]) + ", " +
                (large ? pick({"0", "1", "2", "3", "4", "5", "6", "NULL"})
                       : pick({"0", "1", "2", "3", "NULL"})) +
                ", " +
                (large ? pick({"-2", "0", "1", "5", "10", "20", "NULL"})
                       : pick({"-2", "0", "1", "5", "10", "NULL"})) +
                ", " + pick({"''", "'a'", "'ab'", "'b'", "'ba'", "'abc'", "'B'", "NULL"}) + ", " +
                pick({"-1.5", "0.0", "0.5", "2.0", "2.5", "NULL"}) + ")";
      }
      out.push_back("INSERT INTO t VALUES " + rows);
    }
    std::string rows;
    for (int i = 0, n = large ? 5 + below(55) : below(7); i < n; ++i) {
      rows += (i ? ", (" : "(") + std::to_string(i) + ", " + pick({"0", "1", "5", "10", "NULL"}) +
              ", " + pick({"''", "'a'", "'b'", "'ab'", "NULL"}) + ")";
    }
    if (!rows.empty()) out.push_back("INSERT INTO u VALUES " + rows);
    return out;
  }

  // An integer expression over t's columns.
  std::string intExpr(int depth = 0) {
    switch (below(depth < 2 ? 8 : 3)) {
      case 0:
      case 2:
        return pick({"t.g", "t.v", "t.id"});
      case 1:
        return pick({"0", "1", "2", "3", "-1", "10"});
      case 3:
        return "(" + intExpr(depth + 1) + " " + pick({"+", "-", "*"}) + " " + intExpr(depth + 1) +
               ")";
      case 4:
        return "(" + intExpr(depth + 1) + " % " + pick({"2", "3", "-3"}) + ")";
      case 5:
        return "CASE WHEN " + condition(depth + 1) + " THEN " + intExpr(depth + 1) + " ELSE " +
               intExpr(depth + 1) + " END";
      case 6:
        return "CASE " + intExpr(depth + 1) + " WHEN " + pick({"0", "1", "2"}) + " THEN " +
               intExpr(depth + 1) + " END";
      default:
        return "(- " + intExpr(depth + 1) + ")";
    }
  }

  // A condition over t's row, in SQL's three-valued logic.
  std::string condition(int depth = 0) {
    const std::string no = coin() ? "NOT " : "";
    switch (below(depth < 2 ? 11 : 6)) {
      case 0:
        return intExpr(depth + 1) + " " + pick({"=", "<>", "<", "<=", ">", ">="}) + " " +
               intExpr(depth + 1);
      case 1:
        return intExpr(depth + 1) + " IS " + no + "NULL";
      case 2: {
        std::string list = pick({"0", "1", "2", "5", "NULL"});
        for (int i = 0, n = below(3); i < n; ++i)
          list += std::string(", ") + pick({"0", "1", "2", "5", "NULL"});
        return intExpr(depth + 1) + " " + no + "IN (" + list + ")";
      }
      case 3:
        return intExpr(depth + 1) + " " + no + "BETWEEN " + pick({"-1", "0", "1"}) + " AND " +
               pick({"1", "2", "5"});
      case 4:
        return "t.s " + no + "LIKE '" + pick({"a%", "%b", "_", "%", "", "a_", "%a%", "__%", "B%"}) +
               "'";
      case 5:
        return "t.s " + pick({"=", "<>", "<", ">="}) + " '" + pick({"", "a", "ab", "b"}) + "'";
      case 6:
        return "(" + condition(depth + 1) + " " + pick({"AND", "OR"}) + " " + condition(depth + 1) +
               ")";
      case 7:
        return "NOT (" + condition(depth + 1) + ")";
      case 8:
        return intExpr(depth + 1) + " " + no + "IN (SELECT u.w FROM u WHERE u.id " +
               pick({"<", ">", "<>"}) + " " + pick({"1", "2", "3"}) + ")";
      case 9:
        return no + "EXISTS (SELECT 1 FROM u WHERE u.w = " + intExpr(depth + 1) + ")";
      default:
        return "(SELECT COUNT(*) FROM u WHERE u.w " + pick({"=", "<", ">"}) + " t.v) " +
               pick({"=", ">"}) + " " + pick({"0", "1"});
    }
  }

  std::string where() { return below(3) ? " WHERE " + condition() : ""; }

  // ORDER BY every one of `columns` output columns by position, in random
  // order and directions, so that the order is fully given; sometimes cut
  // by LIMIT and OFFSET.
  void orderByAll(Shape& q, int columns) {
    std::vector<int> order(columns);
    for (int i = 0; i < columns; ++i) order[i] = i + 1;
    std::shuffle(order.begin(), order.end(), rng_);
    for (int i = 0; i < columns; ++i) {
      const bool desc = coin();
      const std::string sep = i ? ", " : " ORDER BY ";
      q.ours += sep + std::to_string(order[i]) + (desc ? " DESC" : "");
      q.theirs += sep + std::to_string(order[i]) + (desc ? " DESC NULLS FIRST" : " NULLS LAST");
    }
    if (coin()) limit(q, 5, 4);
    q.ordered = true;
  }

  void limit(Shape& q, int count, int offset) {
    std::string l = " LIMIT " + std::to_string(1 + below(count));
    if (coin()) l += " OFFSET " + std::to_string(below(offset));
    q.ours += l;
    q.theirs += l;
  }

  static Shape same(std::string sql) { return {sql, sql, false}; }

  // A projection, grouping, whole-input aggregate, join, FROM subquery or WITH
  // result, or scalar subqueries in the select list; sometimes fully ordered.
  Shape query() {
    std::vector<std::string> items;
    std::string sql;
    switch (below(6)) {
      case 0: {
        for (int i = 0, n = 1 + below(3); i < n; ++i) items.push_back(intExpr());
        sql = std::string("SELECT ") + (below(3) ? "" : "DISTINCT ") + join(items) + " FROM t" +
              where();
        break;
      }
      case 1: {
        for (int i = 0, n = 1 + below(2); i < n; ++i)
          items.push_back(pick(
              {"t.g", "t.v % 3", "t.s", "t.g + 1", "CASE WHEN t.v > 1 THEN 1 ELSE 0 END", "t.f"}));
        const std::string keys = join(items);
        for (int i = 0, n = 1 + below(3); i < n; ++i)
          items.push_back(
              pick({"COUNT(*)", "COUNT(t.v)", "SUM(t.v)", "MIN(t.v)", "MAX(t.s)", "MIN(t.s)",
                    "MAX(t.f)", "AVG(t.f)", "COUNT(DISTINCT t.v)", "SUM(t.v + t.g)",
                    "MAX(t.v) - MIN(t.v)", "SUM(CASE WHEN t.s LIKE 'a%' THEN 1 ELSE 0 END)",
                    "SUM(DISTINCT t.g)", "COUNT(DISTINCT t.s)"}));
        sql = "SELECT " + join(items) + " FROM t" + where() + " GROUP BY " + keys;
        if (coin())
          sql += " HAVING " + pick({"COUNT(*) > 1", "SUM(t.v) > 2", "MIN(t.v) IS NULL",
                                    "MAX(t.v) >= 1", "COUNT(t.v) = 0", "COUNT(DISTINCT t.s) > 1"});
        break;
      }
      case 2: {
        for (int i = 0, n = 1 + below(3); i < n; ++i)
          items.push_back(pick({"COUNT(*)", "COUNT(t.v)", "SUM(t.v)", "MIN(t.v)", "MAX(t.s)",
                                "MIN(t.s)", "MAX(t.f)", "AVG(t.v)", "COUNT(DISTINCT t.g)",
                                "SUM(t.f)", "MAX(t.v) + 1", "MIN(t.id) * 2"}));
        sql = "SELECT " + join(items) + " FROM t" + where();
        break;
      }
      case 3: {
        const std::string on =
            pick({"u.w = t.v", "u.id = t.g", "u.w = t.v AND u.s = 'a'", "u.w > t.v", "u.s = t.s",
                  "u.id = t.g AND t.v > 1", "u.w = t.v OR u.id = t.id"});
        const std::string after = pick({"", " WHERE u.id IS NULL", " WHERE u.s = 'a'",
                                        " WHERE u.w > 1 OR t.v IS NULL", " WHERE t.g = 1"});
        const std::string from = " FROM t " + pick({"JOIN", "LEFT JOIN"}) + " u ON " + on + after;
        if (below(3) == 0) {
          items = {"t.id", "COUNT(u.id)", "COUNT(*)", "MAX(u.s)"};
          sql = "SELECT " + join(items) + from + " GROUP BY t.id";
        } else {
          for (int i = 0, n = 1 + below(3); i < n; ++i)
            items.push_back(pick({"t.id", "u.id", "u.w", "u.s", "t.v", "t.s"}));
          sql = "SELECT " + join(items) + from;
        }
        break;
      }
      case 4: {
        const std::string inner =
            "SELECT t.id AS i, " + intExpr() + " AS x, t.s AS y FROM t" + where();
        const std::string outer =
            pick({"", " WHERE d.x > 0", " WHERE d.y IS NOT NULL", " WHERE d.x IS NULL OR d.i > 3"});
        const bool grouped = below(3) == 0;
        items = grouped ? std::vector<std::string>{"d.x", "COUNT(*)", "MIN(d.y)"}
                        : std::vector<std::string>{"d.i", "d.x", "d.y"};
        const std::string from = coin() ? " FROM (" + inner + ") AS d" : " FROM d";
        sql = (from == " FROM d" ? "WITH d AS (" + inner + ") " : "") + "SELECT " + join(items) +
              from + outer + (grouped ? " GROUP BY d.x" : "");
        break;
      }
      default: {
        const std::string sub = pick(
            {"(SELECT COUNT(*) FROM u WHERE u.w = t.v)",
             "(SELECT MAX(u.id) FROM u WHERE u.w < t.v)", "(SELECT u.s FROM u WHERE u.id = t.g)",
             "(SELECT MIN(x.id) FROM t AS x WHERE x.g = t.g AND x.id > t.id)",
             "(SELECT SUM(u.w) FROM u)"});
        items = {"t.id", sub};
        sql = "SELECT " + join(items) + " FROM t" + where();
        break;
      }
    }
    Shape q = same(sql);
    if (coin()) orderByAll(q, static_cast<int>(items.size()));
    return q;
  }

  // Set operations, window functions, recursive WITH, self and three-table
  // joins, ORDER BY an unselected key with ties broken by id, grouping
  // ordered by an aggregate, DISTINCT ordered, nested subqueries, and
  // queries read whole through a FROM subquery or a WITH result.
  Shape moreQuery() {
    switch (below(10)) {
      case 9: {
        // A query of the first kind read whole as a FROM subquery or a WITH
        // result, its columns under the names it gives them.
        Shape inner = query();
        if (inner.ours.rfind("WITH", 0) == 0) return inner;
        const int how = below(3);
        auto wrap = [&](const std::string& q) {
          return how == 0   ? "SELECT * FROM (" + q + ") AS d"
                 : how == 1 ? "WITH d AS (" + q + ") SELECT * FROM d"
                            : "SELECT COUNT(*) FROM (" + q + ") AS d";
        };
        return {wrap(inner.ours), wrap(inner.theirs), false};
      }
      case 0: {
        Shape q = same(
            "SELECT t.g, t.s FROM t WHERE " + condition() + " " +
            pick({"UNION", "UNION ALL", "INTERSECT", "EXCEPT"}) + " " +
            (coin() ? pick({"SELECT u.id, u.s FROM u", "SELECT u.w, u.s FROM u WHERE u.id > 1"})
                    : "SELECT t.v, t.s FROM t WHERE " + condition()));
        if (coin()) orderByAll(q, 2);
        return q;
      }
      case 1: {
        const std::string fn = pick({"ROW_NUMBER()", "RANK()", "DENSE_RANK()", "NTILE(2)",
                                     "NTILE(3)", "LAG(t.v)", "LEAD(t.s)", "LAG(t.id, 2)",
                                     "LEAD(t.v, 1, -1)", "FIRST_VALUE(t.s)", "LAST_VALUE(t.v)"});
        const bool ranks = fn == "RANK()" || fn == "DENSE_RANK()";
        // Ranks order by a key with ties; the others by a key that gives
        // every row its own place.
        const int key = below(ranks ? 3 : 5);
        const char* oursKeys[] = {"t.id", "t.v, t.id", "t.s, t.id", "t.f DESC, t.id",
                                  "t.g DESC, t.id DESC"};
        const char* theirKeys[] = {"t.id", "t.v NULLS LAST, t.id", "t.s NULLS LAST, t.id",
                                   "t.f DESC NULLS FIRST, t.id", "t.g DESC NULLS FIRST, t.id DESC"};
        const char* rankOurs[] = {"t.g", "t.s", "t.v DESC"};
        const char* rankTheirs[] = {"t.g NULLS LAST", "t.s NULLS LAST", "t.v DESC NULLS FIRST"};
        std::string frame;
        if (fn.find("_VALUE") != std::string::npos && coin())
          frame =
              " ROWS BETWEEN " +
              pick({"UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING", "1 PRECEDING AND 1 FOLLOWING",
                    "CURRENT ROW AND UNBOUNDED FOLLOWING", "2 PRECEDING AND CURRENT ROW"});
        const std::string part =
            pick({"", "PARTITION BY t.g ", "PARTITION BY t.s ", "PARTITION BY t.v % 2 "});
        const std::string w = coin() ? " WHERE " + condition() : "";
        auto text = [&](const char* k) {
          return "SELECT t.id, " + fn + " OVER (" + part + "ORDER BY " + k + frame + ") FROM t" + w;
        };
        return {text(ranks ? rankOurs[key] : oursKeys[key]),
                text(ranks ? rankTheirs[key] : theirKeys[key]), false};
      }
      case 2:
        switch (below(3)) {
          case 0:
            return same("WITH RECURSIVE r AS (SELECT " + std::to_string(below(3)) +
                        " AS n UNION ALL SELECT n + " + std::to_string(1 + below(2)) +
                        " FROM r WHERE n < " + std::to_string(3 + below(9)) + ") SELECT n FROM r");
          case 1:
            return same("WITH RECURSIVE r AS (SELECT t.id AS n, t.g AS p FROM t WHERE t.id = " +
                        std::to_string(below(4)) +
                        " UNION SELECT t.id, t.g FROM t JOIN r ON t.g = r.n) SELECT n, p FROM r");
          default:
            return same(
                "WITH RECURSIVE r AS (SELECT 1 AS n, 1 AS x UNION ALL SELECT n + 1, x * 2 FROM r "
                "WHERE n < " +
                std::to_string(2 + below(6)) +
                ") SELECT r.n, r.x, t.id FROM r JOIN t ON t.v = r.x");
        }
      case 3: {
        std::string sql = "SELECT a.id, b.id, b.v FROM t AS a " + pick({"JOIN", "LEFT JOIN"}) +
                          " t AS b ON " +
                          pick({"a.g = b.g AND a.id < b.id", "a.v = b.v AND a.id <> b.id",
                                "a.id + 1 = b.id", "a.s = b.s AND a.id < b.id", "a.g = b.id"});
        if (coin())
          sql += " WHERE " + pick({"b.id IS NULL", "a.v > 0", "b.s LIKE 'a%'", "a.g IS NOT NULL"});
        return same(sql);
      }
      case 4: {
        std::string sql = "SELECT t.id, u.id, x.id FROM t " + pick({"JOIN", "LEFT JOIN"}) +
                          " u ON u.w = t.v " + pick({"JOIN", "LEFT JOIN"}) +
                          " u AS x ON x.id = " + pick({"t.g", "u.id + 1", "t.id"});
        if (coin())
          sql +=
              " WHERE " + pick({"x.s IS NOT NULL", "u.id IS NULL", "t.g = x.id OR x.id IS NULL"});
        return same(sql);
      }
      case 5: {
        const std::string key =
            pick({"t.v + t.g", "t.s", "t.f", "t.v % 3", "CASE WHEN t.s LIKE 'a%' THEN 0 ELSE 1 END",
                  "(SELECT COUNT(*) FROM u WHERE u.w <= t.v)", "- t.id"});
        const bool desc = coin();
        const std::string head = "SELECT t.id, t.s FROM t" + where() + " ORDER BY " + key;
        Shape q{head + (desc ? " DESC" : "") + ", t.id",
                head + (desc ? " DESC NULLS FIRST" : " NULLS LAST") + ", t.id", true};
        if (coin()) limit(q, 6, 3);
        return q;
      }
      case 6: {
        const std::string agg =
            pick({"COUNT(*)", "SUM(t.v)", "MAX(t.s)", "MIN(t.f)", "COUNT(DISTINCT t.s)"});
        const std::string having =
            coin() ? " HAVING " + pick({"COUNT(*) > 1", "MAX(t.v) > 1", "SUM(t.f) IS NOT NULL",
                                        "MIN(t.s) = ''"})
                   : "";
        const bool desc = coin();
        const std::string head =
            "SELECT t.g, " + agg + " FROM t GROUP BY t.g" + having + " ORDER BY " + agg;
        Shape q{head + (desc ? " DESC" : "") + ", t.g",
                head + (desc ? " DESC NULLS FIRST" : " NULLS LAST") + ", t.g NULLS LAST", true};
        if (coin()) limit(q, 3, 1);
        return q;
      }
      case 7: {
        const std::string items = pick({"t.g", "t.s", "t.v % 3", "t.g, t.s", "t.f"});
        Shape q = same("SELECT DISTINCT " + items + " FROM t");
        orderByAll(q, items.find(',') == std::string::npos ? 1 : 2);
        return q;
      }
      default:
        return same(pick({
            "SELECT t.id FROM t WHERE t.v = (SELECT MAX(x.v) FROM t AS x WHERE x.g = t.g)",
            "SELECT t.id FROM t WHERE t.g IN (SELECT u.id FROM u WHERE u.w IN (SELECT x.v FROM t "
            "AS x WHERE x.s IS NOT NULL))",
            "SELECT t.id, (SELECT COUNT(*) FROM u WHERE u.w > (SELECT MIN(x.v) FROM t AS x WHERE "
            "x.g = t.g)) FROM t",
            "SELECT t.g, COUNT(*) FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.id = t.g AND u.w IS "
            "NOT NULL) GROUP BY t.g",
            "SELECT d.g, d.m FROM (SELECT t.g, MAX(t.v) AS m FROM t GROUP BY t.g) AS d WHERE d.m > "
            "(SELECT AVG(u.w) FROM u)",
            "SELECT t.id FROM t WHERE (SELECT u.s FROM u WHERE u.id = t.g) = t.s",
            "SELECT u.id, (SELECT MAX(t.s) FROM t WHERE t.v = u.w) FROM u",
            "SELECT u.id FROM u WHERE NOT EXISTS (SELECT 1 FROM t WHERE t.v = u.w AND t.g IS NOT "
            "NULL)",
            "SELECT u.id, u.w FROM u WHERE u.w NOT IN (SELECT t.v FROM t WHERE t.v IS NOT NULL AND "
            "t.g = u.id)",
            "SELECT t.g, (SELECT COUNT(*) FROM u WHERE u.id = t.g) FROM t GROUP BY t.g",
            "SELECT t.g, SUM(t.v) FROM t GROUP BY t.g HAVING SUM(t.v) > (SELECT MIN(u.w) FROM u)",
        }));
    }
  }

  // ORDER BY keys with ties, cut by LIMIT (and OFFSET): the rows are t.id
  // and the keys. `theirs` is SQLite's query without the cut, `cut` with it.
  struct Ties {
    std::string ours, theirs, cut;
  };
  Ties tiesQuery() {
    std::vector<std::string> keys = {"t.g", "t.v", "t.s", "t.f", "t.v % 3", "t.g + t.v"};
    std::shuffle(keys.begin(), keys.end(), rng_);
    keys.resize(1 + below(2));
    const std::string head =
        "SELECT t.id, " + join(keys) + " FROM t" +
        pick({"", " WHERE t.v > 0", " WHERE t.s IS NOT NULL", " WHERE t.g IN (1, 2, NULL)"}) +
        " ORDER BY ";
    Ties q{head, head, ""};
    for (size_t i = 0; i < keys.size(); ++i) {
      const bool desc = coin();
      q.ours += (i ? ", " : "") + keys[i] + (desc ? " DESC" : "");
      q.theirs += (i ? ", " : "") + keys[i] + (desc ? " DESC NULLS FIRST" : " NULLS LAST");
    }
    std::string cut = " LIMIT " + std::to_string(1 + below(30));
    if (coin()) cut += " OFFSET " + std::to_string(below(40));
    q.cut = q.theirs + cut;
    q.ours += cut;
    return q;
  }

  // A reader's condition, join or IN over the views of kViews.
  std::string viewQuery() {
    switch (below(9)) {
      case 0:
        return "SELECT id, vp FROM v1 WHERE " + pick({"vp > 2", "g IS NULL", "s LIKE 'a%'",
                                                      "vp BETWEEN 0 AND 6", "id IN (1, 2, 3)"});
      case 1:
        return "SELECT g, n, m, ms FROM v2 WHERE " +
               pick({"n > 1", "m IS NULL", "g > 0", "ms = ''"});
      case 2:
        return "SELECT id, uid FROM v3 WHERE " + pick({"uid IS NULL", "w > 1", "id > 3"});
      case 3:
        return "SELECT id, s FROM v4 WHERE " + pick({"s IS NOT NULL", "id > 2", "s > 'a'"});
      case 4:
        return "SELECT g, s FROM v5 WHERE " +
               pick({"g = 1", "s IS NULL", "g IS NOT NULL AND s <> ''"});
      case 5:
        return "SELECT id, rn FROM v6 WHERE " + pick({"rn = 1", "rn > 1", "id < 4"});
      case 6:
        return "SELECT id, c FROM v7 WHERE " + pick({"c > 0", "c = 0", "id > 2"});
      case 7:
        return "SELECT v1.id, v2.n FROM v1 JOIN v2 ON v1.g = v2.g";
      default:
        return "SELECT COUNT(*), MAX(vp) FROM v1 WHERE id IN (SELECT id FROM v6 WHERE rn = 1)";
    }
  }

  // A condition on one of t's columns that an index on it can serve.
  std::string lookup() {
    switch (below(4)) {
      case 0:
        return "SELECT id FROM t WHERE g " + pick({"=", "<", ">=", "<>"}) + " " +
               pick({"1", "3", "NULL"});
      case 1:
        return "SELECT id FROM t WHERE v " + pick({"=", "<", ">=", "BETWEEN 0 AND"}) + " " +
               pick({"5", "10", "0"});
      case 2:
        return "SELECT id FROM t WHERE s " + pick({"=", "<", ">="}) + " " +
               pick({"'a'", "''", "'b'"});
      default:
        return "SELECT id FROM t WHERE f " + pick({"=", "<", ">="}) + " " + pick({"0.5", "2.0"});
    }
  }

  // A row change: multi-row VALUES, UPDATE and DELETE by conditions and
  // subqueries (correlated or not).
  std::string write() {
    switch (below(8)) {
      case 0: {
        std::string rows;
        for (int i = 0, n = 1 + below(3); i < n; ++i)
          rows += (i ? ", (" : "(") + std::to_string(20 + below(20)) + ", " +
                  pick({"0", "1", "2", "NULL"}) + ", " + pick({"1", "5", "NULL", "-2"}) + ", " +
                  pick({"'a'", "'b'", "''", "NULL"}) + ", " + pick({"0.5", "NULL", "2.0"}) + ")";
        return "INSERT INTO t VALUES " + rows;
      }
      case 1:
        return "INSERT INTO u (id, w) VALUES (" + std::to_string(10 + below(20)) + ", " +
               pick({"1", "5", "NULL"}) + "), (" + std::to_string(30 + below(20)) + ", " +
               pick({"0", "10"}) + ")";
      case 2:
        return "UPDATE t SET v = " +
               pick({"v + 1", "g * 2", "NULL", "(SELECT MAX(u.w) FROM u)",
                     "(SELECT COUNT(*) FROM u WHERE u.w = t.v)",
                     "CASE WHEN v > 2 THEN 0 ELSE v END", "- v"}) +
               " WHERE " + condition();
      case 3:
        return "UPDATE t SET s = " +
               pick({"'x'", "NULL", "''", "(SELECT u.s FROM u WHERE u.id = t.g)"}) +
               ", g = " + pick({"g + 1", "0", "g", "NULL"}) + " WHERE " + condition();
      case 4:
        return "DELETE FROM t WHERE " + condition();
      case 5:
        return "DELETE FROM u WHERE " +
               pick({"w IN (SELECT v FROM t WHERE g = 1)",
                     "NOT EXISTS (SELECT 1 FROM t WHERE t.g = u.id)", "w > (SELECT MIN(v) FROM t)",
                     "s IS NULL", "id IN (SELECT g FROM t WHERE g IS NOT NULL)",
                     "w NOT IN (SELECT v FROM t WHERE v IS NOT NULL)"});
      case 6:
        return "UPDATE u SET w = w + 1 WHERE id IN (SELECT t.g FROM t WHERE t.v > 1)";
      default:
        return "UPDATE u SET s = 'm' WHERE EXISTS (SELECT 1 FROM t WHERE t.v = u.w)";
    }
  }

 private:
  static std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
  }

  std::mt19937 rng_;
};

class EverydayShapes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = freshTempDir("everyday_shapes");
    db_ = std::make_unique<ScriptDatabase>(dir_);
    ASSERT_EQ(sqlite3_open(":memory:", &peer_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(peer_, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(peer_);
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Both engines run the statement; both must succeed.
  void both(const std::string& sql) {
    ExecResult r = db_->run(sql);
    ASSERT_TRUE(r.success) << sql << ": " << r.message;
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(peer_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << sql << ": " << (err ? err : "");
  }

  Rows ours(const std::string& sql, bool ordered) {
    ExecResult r = db_->run(sql);
    EXPECT_TRUE(r.success) << sql << ": " << r.message;
    return engineRows(r, !ordered);
  }

  Rows theirs(const std::string& sql, bool ordered) { return sqliteRows(peer_, sql, !ordered); }

  void expectSame(const Shape& q, const std::string& when) {
    EXPECT_EQ(ours(q.ours, q.ordered), theirs(q.theirs, q.ordered)) << when << ": " << q.ours;
  }

  // Fresh tables for the round (the previous round's dropped).
  void freshTables(Gen& gen, bool large = false, int round = 0) {
    db_->run("DROP TABLE t");
    db_->run("DROP TABLE u");
    sqlite3_exec(peer_, "DROP TABLE IF EXISTS t; DROP TABLE IF EXISTS u", nullptr, nullptr,
                 nullptr);
    for (const auto& sql : gen.tables(large, round)) both(sql);
  }

  // The cut rows have SQLite's keys in SQLite's order, and each is one of
  // its rows, once: rows that tie may come in either order.
  void expectTiesCut(const Gen::Ties& q, const std::string& when) {
    const Rows got = ours(q.ours, true);
    const Rows want = theirs(q.cut, true);
    Rows all = theirs(q.theirs, false);
    auto keys = [](const Rows& rows) {
      Rows out;
      for (const auto& r : rows) out.push_back(r.substr(r.find('|') + 1));
      return out;
    };
    EXPECT_EQ(keys(got), keys(want)) << when << ": " << q.ours;
    for (const auto& row : got) {
      auto at = std::lower_bound(all.begin(), all.end(), row);
      ASSERT_TRUE(at != all.end() && *at == row) << when << ": " << q.ours << " gave " << row;
      all.erase(at);
    }
  }

  std::string dir_;
  std::unique_ptr<ScriptDatabase> db_;
  sqlite3* peer_ = nullptr;
};

TEST_F(EverydayShapes, GeneratedQueriesGiveTheSameRows) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    Gen gen(seed);
    freshTables(gen);
    const std::string when = "seed " + std::to_string(seed);
    for (int i = 0; i < 25; ++i) {
      expectSame(gen.query(), when);
      expectSame(gen.moreQuery(), when);
    }
  }
}

// Larger tables with indexes on some columns, before and after a reopen
// (which leaves the indexes to be filled at first use); ORDER BY with ties
// cut by LIMIT and OFFSET.
TEST_F(EverydayShapes, IndexedTablesGiveTheSameRowsAcrossAReopen) {
  for (int round = 0; round < 8; ++round) {
    Gen gen(500 + round);
    freshTables(gen, true, round);
    for (int pass = 0; pass < 2; ++pass) {
      const std::string when = "round " + std::to_string(round) + (pass ? " reopened" : "");
      for (int i = 0; i < 12; ++i) {
        expectSame(gen.query(), when);
        expectSame(gen.moreQuery(), when);
        expectTiesCut(gen.tiesQuery(), when);
      }
      db_->reopen();
    }
  }
}

TEST_F(EverydayShapes, ViewReadsGiveTheSameRows) {
  for (uint32_t seed = 700; seed < 760; ++seed) {
    Gen gen(seed);
    freshTables(gen);
    if (seed == 700)
      for (const char* view : kViews) both(view);
    for (int i = 0; i < 10; ++i)
      expectSame(Gen::same(gen.viewQuery()), "seed " + std::to_string(seed));
  }
}

// Row changes on small tables, and on larger indexed ones (with lookups
// that the indexes serve, before and after a reopen).
TEST_F(EverydayShapes, GeneratedWritesLeaveTheSameRows) {
  for (uint32_t seed = 1001; seed <= 1100; ++seed) {
    Gen gen(seed);
    const bool large = seed % 10 == 0;
    freshTables(gen, large, static_cast<int>(seed));
    for (int i = 0; i < 12; ++i) {
      if (large && i == 6) db_->reopen();
      if (large) expectSame(Gen::same(gen.lookup()), "seed " + std::to_string(seed));
      // A key taken already fails the whole statement in both, and leaves
      // every row as it was.
      const std::string sql = gen.write();
      const std::string when = "seed " + std::to_string(seed) + " after " + sql;
      const bool done = db_->run(sql).success;
      EXPECT_EQ(done, sqlite3_exec(peer_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
          << when;
      expectSame(Gen::same("SELECT * FROM t"), when);
      expectSame(Gen::same("SELECT * FROM u"), when);
    }
  }
}

}  // namespace
}  // namespace velmora::testing
