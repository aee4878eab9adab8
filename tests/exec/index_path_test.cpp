// Index paths of SELECT: every query of a corpus gives the same rows with and
// without the indexes that its WHERE clause could use, over data that holds
// the texts indexes treat specially (other number spellings, empty texts, the
// word null, NULL, bars inside values, letters outside ASCII).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "db_fixture.h"
#include "velmoradb/exec/operators/index_path.h"
#include "velmoradb/exec/operators/index_entries.h"
#include "velmoradb/query/parser.h"

namespace velmora::testing {
namespace {

class IndexPathTest : public DatabaseTest {
 protected:
  IndexPathTest() : DatabaseTest("index_path") {}

  void SetUp() override {
    DatabaseTest::SetUp();
    must("CREATE TABLE t (id TEXT PRIMARY KEY, a TEXT, b TEXT, n TEXT)");
    must("INSERT INTO t (id, a, b, n) VALUES "
         "('1', 'x', 'm', '5'), ('2', 'x', 'n', '05'), ('3', 'x', 'm|z', '5.0'), ('4', 'y', 'm', '+5'), "
         "('5', 'x|m', 'q', '1_000'), ('6', '', 'm', '1000'), ('7', 'null', 'NULL', ''), "
         "('8', 'é', 'z', '-0'), ('9', 'x', '', '0'), ('05', 'x', 'a', '6'), ('10', 'm', 'm', 'abc')");
    must("INSERT INTO t (id, a) VALUES ('11', 'x')");
  }
  std::vector<std::string> rowsOf(const std::string& sql) {
    std::vector<std::string> lines = resultLines(runExpectingSuccess(sql), true);
    if (!lines.empty()) std::sort(lines.begin() + 1, lines.end());
    return lines;
  }
};

const std::vector<std::string> kCorpus = {
    "SELECT * FROM t WHERE id = '5'",
    "SELECT id FROM t WHERE id = 5",
    "SELECT id FROM t WHERE id = '05'",
    "SELECT id, n FROM t WHERE n = 5",
    "SELECT id, n FROM t WHERE n = '5'",
    "SELECT id, n FROM t WHERE n = '5.0'",
    "SELECT id, n FROM t WHERE n = 1000",
    "SELECT id, n FROM t WHERE n = 0",
    "SELECT id, n FROM t WHERE n = ''",
    "SELECT id, a FROM t WHERE a = 'x'",
    "SELECT id, a FROM t WHERE a = 'null'",
    "SELECT id, a FROM t WHERE a = ''",
    "SELECT id FROM t WHERE a = 'x' AND b = 'm'",
    "SELECT id FROM t WHERE b = 'm' AND a = 'x'",
    "SELECT id FROM t WHERE a = 'x|m' AND b = 'q'",
    "SELECT id FROM t WHERE a = 'x' AND b > 'm'",
    "SELECT id FROM t WHERE a = 'x' AND b >= 'm'",
    "SELECT id FROM t WHERE a = 'x' AND b < 'n'",
    "SELECT id FROM t WHERE a = 'x' AND b <= 'm'",
    "SELECT id FROM t WHERE a > 'm'",
    "SELECT id FROM t WHERE a >= ''",
    "SELECT id FROM t WHERE a < 'y'",
    "SELECT id FROM t WHERE a > 'w'",
    "SELECT id FROM t WHERE b BETWEEN 'a' AND 'n'",
    "SELECT id FROM t WHERE b BETWEEN 'O' AND 'z'",
    "SELECT id FROM t WHERE b NOT BETWEEN 'a' AND 'n'",
    "SELECT id FROM t WHERE n BETWEEN '1' AND '6'",
    "SELECT id FROM t WHERE n > '10'",
    "SELECT id, b FROM t WHERE a = 'x' AND n = 5",
    "SELECT id FROM t WHERE a = 'x' AND (b = 'm' OR b = 'a')",
    "SELECT DISTINCT a FROM t WHERE a = 'x'",
    "SELECT id FROM t WHERE a = 'x' ORDER BY id DESC LIMIT 2 OFFSET 1",
    "SELECT id FROM t WHERE a = 'x' LIMIT 0",
    "SELECT b FROM t WHERE a = 'x' AND b = 'nothing'",
};

TEST_F(IndexPathTest, SameRowsWithAndWithoutIndexes) {
  std::vector<std::vector<std::string>> plain;
  for (const auto& q : kCorpus) plain.push_back(rowsOf(q));
  for (const char* sql : {"CREATE INDEX ON t (a)", "CREATE INDEX ON t (b)", "CREATE INDEX ON t (n)",
                          "CREATE INDEX ON t (a, b)"})
    must(sql);
  for (size_t i = 0; i < kCorpus.size(); ++i) EXPECT_EQ(rowsOf(kCorpus[i]), plain[i]) << kCorpus[i];
  // Rows written after the indexes were built are found through them too.
  must("INSERT INTO t (id, a, b, n) VALUES ('12', 'x', 'm', '5.00'), ('13', 'x', 'o', '0005')");
  must("DROP INDEX t.a");
  std::vector<std::vector<std::string>> mixed;
  for (const auto& q : kCorpus) mixed.push_back(rowsOf(q));
  for (const char* sql : {"DROP INDEX t.b", "DROP INDEX t.n", "DROP INDEX t.a.b"}) must(sql);
  for (size_t i = 0; i < kCorpus.size(); ++i) EXPECT_EQ(rowsOf(kCorpus[i]), mixed[i]) << kCorpus[i];
}

TEST_F(IndexPathTest, WhichStatementsTakeAPath) {
  must("CREATE INDEX ON t (a)");
  must("CREATE INDEX ON t (n)");
  must("CREATE INDEX ON t (a, b)");
  struct Case {
    const char* sql;
    bool taken;
    size_t candidates;
  };
  for (const Case& c : std::vector<Case>{
           {"SELECT * FROM t WHERE id = 5", true, 2},  // the primary key's index: 5 and 05
           {"SELECT * FROM t WHERE n = 5", true, 4},   // 5, 05, 5.0, +5
           {"SELECT * FROM t WHERE a = 'x' AND b = 'm'", true, 1},
           {"SELECT * FROM t WHERE a = 'x' AND b > 'm'", true,
            4},                                          // from x|m (bounds are inclusive) to x|n
           {"SELECT * FROM t WHERE a = ''", false, 0},   // empty texts are not indexed
           {"SELECT * FROM t WHERE n > '10'", true, 3},  // 1_000, 1000 and the text abc
           {"SELECT * FROM t WHERE a > 'm'", true,
            11},  // with the word null, which the index leaves out
           {"SELECT * FROM t WHERE a > 'w'", true, 9},
           {"SELECT * FROM t WHERE n BETWEEN 'a' AND 'b'", true, 1},
           {"WITH t AS (SELECT 1 AS a) SELECT * FROM t WHERE a = 'x'", false, 0},
       }) {
    NodePtr stmt = parse(c.sql)->stmts().front();
    auto rows = stmt->selWith().empty() ? indexCandidateRows(ctx_, *stmt) : std::nullopt;
    EXPECT_EQ(rows.has_value(), c.taken) << c.sql;
    if (rows) {
      EXPECT_EQ(rows->size(), c.candidates) << c.sql;
    }
  }
}

// Random rows and random comparisons over a pool of texts that indexes treat
// specially; each query must give the same rows before and after the indexes.
TEST_F(IndexPathTest, RandomQueriesAgree) {
  const std::vector<std::string> pool = {"5", "05", "5.0", "+5", "-5", "0", "-0", "1e1", "10", "1_0", "",
                                         "null", "NULL", "m", "M", "ma", "m|a", "z", "é", "abc", "ab", "9",
                                         "0.5", "0.50", "-0.0", "0.0", "10.0", "1e+17", "100000000000000000"};
  std::mt19937 rng(18);
  auto pick = [&] { return pool[rng() % pool.size()]; };
  auto quoted = [](const std::string& v) { return "'" + v + "'"; };
  must("CREATE TABLE r (k TEXT PRIMARY KEY, a TEXT, b TEXT)");
  for (int i = 0; i < 80; ++i) {
    std::string a = rng() % 9 == 0 ? "NULL" : quoted(pick());
    must("INSERT INTO r (k, a, b) VALUES ('" + std::to_string(i) + "', " + a + ", " + quoted(pick()) + ")");
  }
  const char* ops[] = {"=", "<", "<=", ">", ">="};
  std::vector<std::string> queries;
  for (int i = 0; i < 120; ++i) {
    std::string lit = rng() % 4 == 0 ? std::to_string(rng() % 12) : quoted(pick());
    std::string op = ops[rng() % 5];
    switch (rng() % 4) {
      case 0: queries.push_back("SELECT k FROM r WHERE a " + op + " " + lit); break;
      case 1: queries.push_back("SELECT k FROM r WHERE a = " + quoted(pick()) + " AND b " + op + " " + lit); break;
      case 2: queries.push_back("SELECT k FROM r WHERE a BETWEEN " + quoted(pick()) + " AND " + quoted(pick())); break;
      default: queries.push_back("SELECT k FROM r WHERE b = " + lit + " AND a " + op + " " + quoted(pick())); break;
    }
  }
  std::vector<std::vector<std::string>> plain;
  for (const auto& q : queries) plain.push_back(rowsOf(q));
  for (const char* sql : {"CREATE INDEX ON r (a)", "CREATE INDEX ON r (b)", "CREATE INDEX ON r (a, b)",
                          "CREATE INDEX ON r (b, a)"})
    must(sql);
  size_t taken = 0;
  for (size_t i = 0; i < queries.size(); ++i) {
    EXPECT_EQ(rowsOf(queries[i]), plain[i]) << queries[i];
    if (indexCandidateRows(ctx_, *parse(queries[i])->stmts().front())) ++taken;
  }
  EXPECT_GT(taken, queries.size() / 3);  // the corpus does exercise the index paths
}

// The number spellings an index was given belong to that index: another
// index (also one that takes the memory of a released one) knows none of
// them, and an index that keeps no record declines equalities with numbers
// (the statement then scans) but still answers texts.
TEST(IndexSpellings, BelongToTheirIndex) {
  RowRef ref("t.1", "n=05");
  auto first = newTableIndex();
  insertIndexEntry(first, "05", ref);
  insertIndexEntry(first, "5.5", ref);  // the value's own text: found without a note
  EXPECT_EQ(numberSpellings(first, 5.0), (std::vector<std::string>{"05", "5.0"}));
  EXPECT_EQ(numberSpellings(first, 5.5), std::vector<std::string>{"5.5"});
  EXPECT_EQ(numberSpellings(newTableIndex(), 5.0), std::vector<std::string>{"5.0"});
  first.reset();
  for (int i = 0; i < 8; ++i) {
    auto again = newTableIndex();
    EXPECT_EQ(numberSpellings(again, 5.0), std::vector<std::string>{"5.0"});
  }
  auto unrecorded = newBTreeIndex();
  insertIndexEntry(unrecorded, "05", ref);
  EXPECT_EQ(numberSpellings(unrecorded, 5.0), std::nullopt);
  std::vector<std::string> keys;
  EXPECT_FALSE(indexEqualityKeys(unrecorded, "5", keys));
  EXPECT_TRUE(indexEqualityKeys(unrecorded, "abc", keys));
}

}  // namespace
}  // namespace velmora::testing
