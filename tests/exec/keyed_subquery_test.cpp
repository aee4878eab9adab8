// Correlated subqueries keyed by their equality correlation give, row for
// row, the answers of the same subqueries read in full for every enclosing
// row: over random tables of number spellings, texts and NULLs, with other
// conditions beside the equality, for EXISTS, IN, NOT IN and scalar
// subqueries, aliased tables and enclosing joins.
#include <gtest/gtest.h>

#include <random>

#include "db_fixture.h"
#include "velmoradb/exec/eval/subquery_eval.h"
#include "velmoradb/exec/rows/row_values.h"

namespace velmora::testing {
namespace {

class KeyedSubquery : public DatabaseTest {
 protected:
  KeyedSubquery() : DatabaseTest("keyedsubquery") {}

  // The rows as lines of the result columns' texts, in order, read keyed or
  // (with `rescan`) with the whole table read for every enclosing row.
  std::vector<std::string> lines(const std::string& sql, bool rescan) {
    if (rescan) {
      ctx_->settings[kCorrelatedSubquerySetting] = "rescan";
    } else {
      ctx_->settings.erase(kCorrelatedSubquerySetting);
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
    return out;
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
      EXPECT_EQ(lines(q, true), lines(q, false)) << "seed " << seed << ": " << q;
  }
}

}  // namespace
}  // namespace velmora::testing
