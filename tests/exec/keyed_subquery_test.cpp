// Correlated subqueries keyed by their equality correlation give, row for
// row, the answers of the same subqueries read in full for every enclosing
// row: over random tables of number spellings, texts and NULLs, with other
// conditions beside the equality, for EXISTS, IN, NOT IN and scalar
// subqueries, aliased tables and enclosing joins; and where an index serves
// a correlated column, the index lookups give the same answers again.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "db_fixture.h"
#include "velmoradb/exec/eval/subquery_eval.h"
#include "velmoradb/exec/rows/row_values.h"

namespace velmora::testing {
namespace {

class KeyedSubquery : public DatabaseTest {
 protected:
  KeyedSubquery() : DatabaseTest("keyedsubquery") {}

  // The rows as lines of the result columns' texts, in order, read keyed
  // (`road` empty), keyed from the hash table only ("hash") or with the
  // whole table read for every enclosing row ("rescan").
  std::vector<std::string> lines(const std::string& sql, const std::string& road) {
    useSetting(kCorrelatedSubquerySetting, road);
    return cellLines(runExpectingSuccess(sql));
  }
};

TEST_F(KeyedSubquery, AnswersAsTheFullReadDoes) {
  ASSERT_TRUE(run("CREATE TABLE c (id INT PRIMARY KEY, k TEXT, name TEXT, grp INT)").success);
  ASSERT_TRUE(run("CREATE TABLE o (id INT PRIMARY KEY, cid TEXT, tag TEXT, amount INT)").success);
  const std::vector<std::string> keys = {"'1'", "'01'",  "'1.0'", "'2'",
                                         "'3'", "'abc'", "''",    "NULL"};
  const std::vector<std::string> words = {"'x'", "'y'", "NULL"};
  const char* queries[] = {
      "SELECT id FROM c WHERE EXISTS (SELECT 1 FROM o WHERE o.cid = c.k)",
      "SELECT id FROM c WHERE NOT EXISTS (SELECT 1 FROM o WHERE c.k = o.cid AND o.amount > 3)",
      "SELECT id FROM c WHERE EXISTS (SELECT 1 FROM o WHERE o.cid = c.k AND o.amount >= c.grp)",
      "SELECT id FROM c WHERE EXISTS (SELECT 1 FROM o AS p WHERE p.cid = c.k AND p.tag = c.name)",
      "SELECT id FROM c WHERE EXISTS (SELECT 1 FROM o WHERE o.cid = k)",
      "SELECT id, grp IN (SELECT amount FROM o WHERE o.cid = c.k) FROM c",
      "SELECT id, grp NOT IN (SELECT amount FROM o WHERE o.cid = c.k AND o.tag <> 'y') FROM c",
      "SELECT id, (SELECT MAX(amount) FROM o WHERE o.cid = c.k), (SELECT COUNT(*) FROM o WHERE "
      "o.cid = c.k) FROM c",
      "SELECT id, (SELECT amount FROM o WHERE o.cid = c.k ORDER BY amount DESC LIMIT 1) FROM c",
      "SELECT id FROM c WHERE EXISTS (SELECT COUNT(*) FROM o WHERE o.cid = c.k)",
      "SELECT id FROM c WHERE EXISTS (SELECT 1 FROM o WHERE o.cid = c.k LIMIT 0)",
      "SELECT c.id, d.id FROM c JOIN c AS d ON c.grp = d.grp WHERE EXISTS (SELECT 1 FROM o WHERE "
      "o.cid = d.k)",
      "SELECT id FROM c WHERE grp > (SELECT COUNT(*) FROM o WHERE o.cid = c.k GROUP BY o.cid "
      "HAVING COUNT(*) > 1)",
  };
  for (unsigned seed = 1; seed <= 8; ++seed) {
    std::mt19937 pick(seed);
    ASSERT_TRUE(run("DELETE FROM c").success);
    ASSERT_TRUE(run("DELETE FROM o").success);
    std::string sql = "INSERT INTO c (id, k, name, grp) VALUES ";
    for (int i = 0; i < 12; ++i) {
      sql += (i ? ", (" : "(") + std::to_string(i) + ", " + keys[pick() % keys.size()] + ", " +
             words[pick() % words.size()] + ", " + std::to_string(pick() % 5) + ")";
    }
    ASSERT_TRUE(run(sql).success) << sql;
    sql = "INSERT INTO o (id, cid, tag, amount) VALUES ";
    for (int i = 0; i < 30; ++i) {
      sql += (i ? ", (" : "(") + std::to_string(i) + ", " + keys[pick() % keys.size()] + ", " +
             words[pick() % words.size()] + ", " +
             (pick() % 6 ? std::to_string(pick() % 6) : "NULL") + ")";
    }
    ASSERT_TRUE(run(sql).success) << sql;
    for (const char* q : queries)
      EXPECT_EQ(lines(q, "rescan"), lines(q, "hash")) << "seed " << seed << ": " << q;
  }
}

// Rows of `count` distinct texts drawn from `pool` in random order.
std::vector<std::string> distinctDraw(const std::vector<std::string>& pool, size_t count, std::mt19937& pick) {
  std::vector<std::string> out = pool;
  std::shuffle(out.begin(), out.end(), pick);
  out.resize(std::min(count, out.size()));
  return out;
}

// Correlations on a primary key, a UNIQUE column and a secondary index read
// the matching rows through the index: over random number spellings, texts,
// NULLs and duplicate keys they answer as the hash table and the full read
// do, also inside a transaction that wrote rows, for a user under a policy,
// and after a reopen.
TEST_F(KeyedSubquery, IndexLookupsAnswerAsTheOtherRoads) {
  const std::vector<std::string> spellings = {"'1'", "'01'", "'1.0'", "'+1'", "'2'",  "'2.50'", "'2.5'",
                                              "'3'", "'abc'", "'ABC'", "'x y'", "'-0'", "'0'",    "'1e0'"};
  const std::vector<std::string> outerKeys = {"'1'", "'01'", "'2.5'", "'3'", "'abc'", "''", "NULL", "'0'", "'7'"};
  const std::vector<std::string> words = {"'x'", "'y'", "NULL"};
  const char* queries[] = {
      "SELECT id FROM c WHERE EXISTS (SELECT 1 FROM o WHERE o.id = c.k)",
      "SELECT id FROM c WHERE EXISTS (SELECT 1 FROM o WHERE o.u = c.k AND o.amount > 1)",
      "SELECT id FROM c WHERE NOT EXISTS (SELECT 1 FROM o WHERE c.k = o.cid AND o.tag = 'x')",
      "SELECT id FROM c WHERE EXISTS (SELECT 1 FROM o AS p WHERE p.cid = c.k AND p.amount >= c.grp)",
      "SELECT id, grp IN (SELECT amount FROM o WHERE o.cid = c.k) FROM c",
      "SELECT id, grp NOT IN (SELECT amount FROM o WHERE o.id = c.k) FROM c",
      "SELECT id, (SELECT COUNT(*) FROM o WHERE o.cid = c.k), (SELECT MAX(tag) FROM o WHERE o.u = c.k) FROM c",
      "SELECT id, (SELECT id FROM o WHERE o.cid = c.k ORDER BY amount DESC, id LIMIT 1) FROM c",
      "SELECT id FROM c WHERE EXISTS (SELECT 1 FROM o WHERE o.cid = c.k AND o.tag = c.name)",
  };
  auto compare = [&](const std::string& when) {
    for (const char* q : queries) {
      const auto full = lines(q, "rescan");
      EXPECT_EQ(lines(q, "hash"), full) << when << ": " << q;
      EXPECT_EQ(lines(q, ""), full) << when << ": " << q;
    }
  };
  ASSERT_TRUE(run("CREATE TABLE c (id INT PRIMARY KEY, k TEXT, name TEXT, grp INT)").success);
  ASSERT_TRUE(run("CREATE TABLE o (id TEXT PRIMARY KEY, u TEXT UNIQUE, cid TEXT, tag TEXT, amount INT)").success);
  ASSERT_TRUE(run("CREATE INDEX ocid ON o (cid)").success);
  ASSERT_TRUE(run("CREATE USER ann WITH PASSWORD 'pw-ann'").success);
  ASSERT_TRUE(run("CREATE POLICY xs ON o FOR SELECT USING (tag = 'x' OR amount > 3)").success);
  ASSERT_TRUE(run("GRANT SELECT ON c TO ann").success);
  ASSERT_TRUE(run("GRANT SELECT ON o TO ann").success);
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 pick(seed);
    ASSERT_TRUE(run("DELETE FROM c").success);
    ASSERT_TRUE(run("DELETE FROM o").success);
    for (int i = 0; i < 12; ++i) {
      ASSERT_TRUE(run("INSERT INTO c (id, k, name, grp) VALUES (" + std::to_string(i) + ", " +
                      outerKeys[pick() % outerKeys.size()] + ", " + words[pick() % words.size()] + ", " +
                      std::to_string(pick() % 5) + ")")
                      .success);
    }
    const auto ids = distinctDraw(spellings, 10, pick);
    const auto uniques = distinctDraw(spellings, 10, pick);
    for (size_t i = 0; i < ids.size(); ++i) {
      // A UNIQUE value equal to one taken before is refused; the row then
      // goes in without one.
      const std::string rest = ", " + spellings[pick() % spellings.size()] + ", " + words[pick() % words.size()] +
                               ", " + (pick() % 6 ? std::to_string(pick() % 6) : "NULL") + ")";
      if (!run("INSERT INTO o (id, u, cid, tag, amount) VALUES (" + ids[i] + ", " + uniques[i] + rest).success) {
        ASSERT_TRUE(run("INSERT INTO o (id, u, cid, tag, amount) VALUES (" + ids[i] + ", NULL" + rest).success);
      }
    }
    const std::string when = "seed " + std::to_string(seed);
    compare(when);
    ctx_->currentUser = "ann";
    compare(when + " as ann");
    ctx_->currentUser.clear();
    // The transaction's own writes: a row added, one changed, one gone.
    ASSERT_TRUE(run("BEGIN").success);
    ASSERT_TRUE(run("INSERT INTO o (id, u, cid, tag, amount) VALUES ('3.0', '7', '7', 'x', 1)").success);
    ASSERT_TRUE(run("UPDATE o SET cid = 'abc', tag = 'x' WHERE id = " + ids[0]).success);
    ASSERT_TRUE(run("DELETE FROM o WHERE id = " + ids[1]).success);
    compare(when + " in a transaction");
    ASSERT_TRUE(run("ROLLBACK").success);
    compare(when + " after the rollback");
  }
  reopen();
  compare("after a reopen");
  ctx_->currentUser = "ann";
  compare("after a reopen, as ann");
}

// Many enclosing rows over a small table: the lookups stop once reading the
// table into the hash table is cheaper, and the answers stay those of the
// full read across the switch.
TEST_F(KeyedSubquery, ManyLookupsGiveWayToTheHashTable) {
  ASSERT_TRUE(run("CREATE TABLE c (id INT PRIMARY KEY, k INT)").success);
  ASSERT_TRUE(run("CREATE TABLE o (id INT PRIMARY KEY, v INT)").success);
  std::string sql = "INSERT INTO o (id, v) VALUES ";
  for (int i = 0; i < 40; ++i) sql += (i ? ", (" : "(") + std::to_string(i * 3) + ", " + std::to_string(i) + ")";
  ASSERT_TRUE(run(sql).success);
  sql = "INSERT INTO c (id, k) VALUES ";
  for (int i = 0; i < 1500; ++i) sql += (i ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i % 150) + ")";
  ASSERT_TRUE(run(sql).success);
  const char* q = "SELECT id, (SELECT v FROM o WHERE o.id = c.k) FROM c WHERE EXISTS (SELECT 1 FROM o WHERE o.id = c.k)";
  const auto full = lines(q, "rescan");
  EXPECT_EQ(full.size(), 400u);
  EXPECT_EQ(lines(q, ""), full);
}

// A row statement whose correlated subquery reads the table it changes
// tests every row against the table as it stood before the statement, on
// every road.
TEST_F(KeyedSubquery, WritesReadTheirOwnTableAsItStoodBefore) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"UPDATE n SET w = w + 1 WHERE EXISTS (SELECT 1 FROM n AS p WHERE p.id = n.parent AND p.w = 0)",
       {"1|\\N|0|", "2|1|1|", "3|2|1|", "4|3|1|"}},
      {"DELETE FROM n WHERE EXISTS (SELECT 1 FROM n AS p WHERE p.id = n.parent)", {"1|\\N|0|"}},
  };
  for (const auto& [sql, expected] : cases) {
    for (const char* road : {"rescan", "hash", ""}) {
      ASSERT_TRUE(run("DROP TABLE IF EXISTS n").success);
      ASSERT_TRUE(run("CREATE TABLE n (id INT PRIMARY KEY, parent INT, w INT)").success);
      ASSERT_TRUE(run("INSERT INTO n (id, parent, w) VALUES (1, NULL, 0), (2, 1, 0), (3, 2, 0), (4, 3, 0)").success);
      ctx_->settings[kCorrelatedSubquerySetting] = road;
      ASSERT_TRUE(run(sql).success) << sql;
      EXPECT_EQ(lines("SELECT id, parent, w FROM n ORDER BY id", "rescan"), expected) << road << ": " << sql;
    }
  }
}

}  // namespace
}  // namespace velmora::testing
