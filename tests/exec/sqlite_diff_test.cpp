// Differential test against SQLite: random UPDATE, DELETE and INSERT
// statements on small integer and text tables run on both engines, and the
// row multisets are compared after each statement, together with UNION,
// UNION ALL, INTERSECT and EXCEPT queries (and chains of them) over the two
// tables.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "sql_script.h"
#include "velmoradb/exec/rows/row_values.h"

namespace velmora::testing {
namespace {

// The reference engine: an in-memory SQLite database that lives as long as the object. Results
// come back as sorted text lines in the same form ourRows builds, so the two compare directly.
class Peer {
 public:
  Peer() { sqlite3_open(":memory:", &db_); }
  ~Peer() { sqlite3_close(db_); }
  bool exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    // The bare marker differs from ourRows' failure line, which has a space and the message after
    // it, so a query that both engines refuse still counts as a mismatch.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return {"<error>"};
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string line;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (c) line += '|';
        // SQLite returns a null pointer for an SQL NULL; appending that to a string would be
        // undefined behaviour.
        const unsigned char* t = sqlite3_column_text(st, c);
        line += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
      out.push_back(line);
    }
    sqlite3_finalize(st);
    // SQL promises no row order without ORDER BY, so the lines are sorted. Duplicates stay, which
    // lets UNION ALL be told from UNION.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

std::vector<std::string> ourRows(ScriptDatabase& db, const std::string& sql) {
  ExecResult r = db.run(sql);
  if (!r.success) return {"<error> " + r.message};
  std::vector<std::string> out;
  for (const auto& row : r.rows) {
    std::string line;
    for (size_t c = 0; c < r.columns.size(); ++c) {
      if (c) line += '|';
      auto it = row.find(r.columns[c]);
      line += it == row.end() ? "NULL" : valueToString(it->second);
    }
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Small ranges make the statements meet: inserted ids run from 0 to 15 and collide often, so
// refused inserts are compared as well as accepted ones. The draws depend only on the seed, so a
// failing run repeats.
std::string randomStatement(std::mt19937& rng) {
  const char* tables[] = {"t", "u"};
  std::string t = tables[rng() % 2];
  int x = int(rng() % 10), k = int(rng() % 4) + 1;
  std::string word = "'w" + std::to_string(rng() % 4) + "'";
  switch (rng() % 7) {
    case 0:
    case 1:
      return "INSERT INTO " + t + " (id, a, b) VALUES (" + std::to_string(rng() % 16) + ", " + std::to_string(x) +
             ", " + word + ")";
    case 2: return "UPDATE " + t + " SET a = a + " + std::to_string(k) + " WHERE a < " + std::to_string(x);
    case 3: return "UPDATE " + t + " SET b = " + word + ", a = " + std::to_string(x) + " WHERE id = " + std::to_string(rng() % 16);
    // Moves a row out of the insert range: id 3 becomes 23. When another row was moved there
    // earlier, the update hits a taken key and both engines must refuse it.
    case 4: return "UPDATE " + t + " SET id = id + 20 WHERE id = " + std::to_string(rng() % 16);
    case 5: return "DELETE FROM " + t + " WHERE a > " + std::to_string(x + 3);
    default: return "DELETE FROM " + t + " WHERE b = " + word + " AND a < " + std::to_string(x);
  }
}

TEST(SqliteDiff, RowChangesAndSetOperationsAgree) {
  const std::vector<std::string> queries = {
      "SELECT id, a, b FROM t", "SELECT id, a, b FROM u",
      "SELECT a, b FROM t UNION SELECT a, b FROM u", "SELECT a FROM t UNION ALL SELECT a FROM u",
      "SELECT a, b FROM t INTERSECT SELECT a, b FROM u", "SELECT b FROM t EXCEPT SELECT b FROM u",
      "SELECT a FROM u EXCEPT SELECT a FROM t",
      // Chains: SQLite groups every chain from the left, as this engine does
      // while no INTERSECT follows a UNION or EXCEPT.
      "SELECT a FROM t UNION SELECT a FROM u EXCEPT SELECT a FROM t WHERE a > 5",
      "SELECT a, b FROM t INTERSECT SELECT a, b FROM u UNION ALL SELECT a, b FROM t WHERE a < 4",
      "SELECT b FROM u EXCEPT SELECT b FROM t UNION SELECT b FROM u WHERE a < 3 EXCEPT SELECT b FROM t WHERE a = 2"};
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    std::string dir = freshTempDir("sqlitediff");
    {
      ScriptDatabase db(dir);
      Peer peer;
      for (const char* t : {"t", "u"}) {
        std::string ddl = std::string("CREATE TABLE ") + t + " (id INTEGER PRIMARY KEY, a INTEGER, b TEXT)";
        ASSERT_TRUE(db.run(ddl).success);
        ASSERT_TRUE(peer.exec(ddl));
      }
      std::mt19937 rng(seed);
      for (int i = 0; i < 150; ++i) {
        std::string sql = randomStatement(rng);
        ExecResult ours = db.run(sql);
        bool theirs = peer.exec(sql);
        // Success must agree before rows are compared. The assertion ends the test at the first
        // difference, since later statements would run on tables that have already diverged.
        ASSERT_EQ(ours.success, theirs) << sql << ": " << ours.message;
        for (const auto& q : queries) ASSERT_EQ(ourRows(db, q), peer.rows(q)) << "after " << sql << "\n" << q;
      }
    }
    std::filesystem::remove_all(dir);
  }
}

// Range conditions on an indexed integer column (negative values, integers
// beyond 2^53, NULLs) give the rows SQLite gives, through the index road.
TEST(SqliteDiff, IndexedRangesAgree) {
  std::string dir = freshTempDir("sqlitediff_ranges");
  {
    ScriptDatabase db(dir);
    Peer peer;
    const std::string ddl = "CREATE TABLE r (id INTEGER PRIMARY KEY, v INTEGER)";
    ASSERT_TRUE(db.run(ddl).success);
    ASSERT_TRUE(peer.exec(ddl));
    std::mt19937 rng(29);
    const int64_t big = 9007199254740992;  // 2^53
    auto value = [&]() -> std::string {
      switch (rng() % 8) {
        case 0:
          return "NULL";
        case 1:
          // Integers from 2^53 - 3 to 2^53 + 3. A double cannot hold 2^53 + 1, so a comparison
          // that went through doubles would merge neighbouring values here.
          return std::to_string(big - 3 + static_cast<int64_t>(rng() % 7));
        case 2:
          return std::to_string(-big - static_cast<int64_t>(rng() % 4));
        default:
          // The cast comes before the subtraction because the generator returns an unsigned type:
          // a draw of 5 must give -995, not a wrapped huge number.
          return std::to_string(static_cast<int64_t>(rng() % 3000) - 1000);
      }
    };
    for (int i = 0; i < 600; i += 50) {
      std::string sql = "INSERT INTO r (id, v) VALUES ";
      for (int j = i; j < i + 50; ++j)
        sql += (j > i ? ", (" : "(") + std::to_string(j) + ", " + value() + ")";
      ASSERT_TRUE(db.run(sql).success);
      ASSERT_TRUE(peer.exec(sql));
    }
    // The index is created after the 600 rows are in, so it has to be built from stored rows.
    ASSERT_TRUE(db.run("CREATE INDEX ON r (v)").success);
    ASSERT_TRUE(peer.exec("CREATE INDEX r_v ON r (v)"));
    const char* ops[] = {"<", "<=", ">", ">="};
    for (int q = 0; q < 120; ++q) {
      std::string a = value(), b = value();
      // A comparison with NULL selects nothing, so NULL bounds are replaced to keep the query
      // useful.
      if (a == "NULL") a = "-7";
      if (b == "NULL") b = "12";
      std::string sql;
      // The bounds are not put in order. With a = 500 and b = -20 the first and last shapes
      // describe an empty range, and both engines must return no rows.
      switch (q % 3) {
        case 0:
          sql = "SELECT id, v FROM r WHERE v BETWEEN " + a + " AND " + b;
          break;
        case 1:
          sql = "SELECT id FROM r WHERE v " + std::string(ops[rng() % 4]) + " " + a;
          break;
        default:
          sql = "SELECT id FROM r WHERE v > " + a + " AND v <= " + b;
          break;
      }
      ASSERT_EQ(ourRows(db, sql), peer.rows(sql)) << sql;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora::testing
