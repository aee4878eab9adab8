// CREATE INDEX and DROP INDEX: answers, the index maps, catalog entries and
// the rebuild of every kind of index when the database opens again.
#include <gtest/gtest.h>

#include "db_fixture.h"

namespace velmora::testing {
namespace {

// Runs index statements as SQL and then checks their effect in memory and in the store. The maps
// in `ctx_` are keyed by table and columns, as in `users.bio`, while catalog entries go by the
// given name, or by table and column when the statement names none. A reopen between checks shows
// which indexes come back from what was stored.
class IndexStatementsTest : public DatabaseTest {
 protected:
  IndexStatementsTest() : DatabaseTest("indexes") {}

  bool stored(const std::string& key) { return store_->get(key).first; }
};

TEST_F(IndexStatementsTest, AnswersAndEntries) {
  ASSERT_TRUE(run("CREATE TABLE users (id INT PRIMARY KEY, email TEXT, bio TEXT, emb TEXT)").success);
  // Row 3 is the odd one for the builds below: its email is NULL and its emb is no vector, yet
  // each CREATE INDEX must still succeed.
  ASSERT_TRUE(run("INSERT INTO users (id, email, bio, emb) VALUES (1, 'a@x', 'likes green tea', '[1,0]'), "
                  "(2, 'b@x', 'plays chess', '[0,1]'), (3, NULL, 'x', 'none')").success);
  struct Case {
    const char* sql;
    const char* message;
  };
  // The first case has no name, so the answer uses `users.email`. The last asks for IVFPQ over two
  // columns; its answer carries no USING part and its index is looked up in `btreeIndexes`.
  for (const Case& c : std::vector<Case>{
           {"CREATE INDEX ON users (email)", "CREATE INDEX users.email on users"},
           {"CREATE INDEX idx_bio ON users (bio) USING FTS", "CREATE INDEX idx_bio on users USING FTS"},
           {"CREATE INDEX idx_emb ON users (emb) USING HNSW", "CREATE INDEX idx_emb on users USING HNSW"},
           {"CREATE INDEX idx_pq ON users (email, bio) USING IVFPQ", "CREATE INDEX idx_pq on users"},
       }) {
    ExecResult r = run(c.sql);
    EXPECT_TRUE(r.success) << c.sql << ": " << r.message;
    EXPECT_EQ(r.message, c.message);
  }
  EXPECT_EQ(ctx_->btreeIndexes.at("users.email")->size(), 2);  // the NULL row stays out
  EXPECT_TRUE(ctx_->ftsIndexes.count("users.bio"));
  // Two dimensions, as in '[1,0]'; the text 'none' does not upset this.
  EXPECT_EQ(ctx_->vectorIndexes.at("users.emb")->dimensions(), 2);
  EXPECT_TRUE(ctx_->btreeIndexes.count("users.email.bio"));
  EXPECT_TRUE(stored("_schema:indexes:users.email"));
  EXPECT_TRUE(stored("_schema:indexes:idx_bio"));

  reopen();
  EXPECT_EQ(ctx_->btreeIndexes.at("users.email")->size(), 2);
  EXPECT_TRUE(ctx_->ftsIndexes.count("users.bio"));
  EXPECT_TRUE(ctx_->vectorIndexes.count("users.emb"));
  EXPECT_TRUE(ctx_->btreeIndexes.count("users.email.bio"));

  // By given name, by catalog key, by last column; each also drops its entry.
  for (const char* sql : {"DROP INDEX idx_bio", "DROP INDEX users.emb", "DROP INDEX email"})
    EXPECT_EQ(run(sql).message, std::string(sql));
  EXPECT_FALSE(ctx_->ftsIndexes.count("users.bio"));
  EXPECT_FALSE(ctx_->vectorIndexes.count("users.emb"));
  // `DROP INDEX email` must not take `users.email.bio` along: email is not that index's last
  // column.
  EXPECT_FALSE(ctx_->btreeIndexes.count("users.email"));
  EXPECT_FALSE(stored("_schema:indexes:idx_bio"));
  EXPECT_FALSE(stored("_schema:indexes:idx_emb"));
  EXPECT_FALSE(stored("_schema:indexes:users.email"));
  EXPECT_TRUE(ctx_->btreeIndexes.count("users.id"));  // the key's own index is untouched
  EXPECT_EQ(run("DROP INDEX nothing_here").message, "DROP INDEX nothing_here");

  // A dropped index whose catalog entry survived could return here.
  reopen();
  EXPECT_FALSE(ctx_->btreeIndexes.count("users.email"));
  EXPECT_FALSE(ctx_->ftsIndexes.count("users.bio"));
  EXPECT_TRUE(ctx_->btreeIndexes.count("users.email.bio"));
}

TEST_F(IndexStatementsTest, FailedBuildKeepsThePreviousIndex) {
  ASSERT_TRUE(run("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)").success);
  ASSERT_TRUE(run("INSERT INTO t (id, v) VALUES (1, 'a'), (2, 'b')").success);
  ASSERT_TRUE(run("CREATE UNIQUE INDEX tv ON t (v)").success);
  BTreeIndexPtr before = ctx_->btreeIndexes.at("t.v");
  ASSERT_TRUE(run("INSERT INTO t (id, v) VALUES (3, 'c')").success);
  // The unique index has to go first, or the second 'c' (id 4) would be refused.
  ASSERT_TRUE(run("DROP INDEX tv").success);
  ASSERT_TRUE(run("CREATE INDEX ON t (v)").success);
  ASSERT_TRUE(run("INSERT INTO t (id, v) VALUES (4, 'c')").success);
  // Taken after the last insert, so the pointer comparison below shows that the very same index
  // object stays in place.
  before = ctx_->btreeIndexes.at("t.v");
  // Targets the map key `t.v`, which the unnamed index already holds; rows 3 and 4 share 'c', so
  // the build fails.
  ExecResult r = run("CREATE UNIQUE INDEX tv ON t (v)");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "UNIQUE constraint violated: duplicate 'c' for column 'v'");
  EXPECT_EQ(ctx_->btreeIndexes.at("t.v"), before);
  EXPECT_FALSE(ctx_->indexDefs.count("tv"));
  EXPECT_FALSE(stored("_schema:indexes:tv"));
}

}  // namespace
}  // namespace velmora::testing
