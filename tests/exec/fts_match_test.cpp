// The full-text match over stored rows: one table of queries answered the
// same without an index, with one-column indexes, with a two-column index,
// after a reopen and after the rows were written under an index.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sql_script.h"

namespace velmora {
namespace {

using testing::ScriptDatabase;

struct Case {
  const char* sql;
  const char* rows;  // the result's lines joined by " "
};

// docs and notes share ids and the column name body; only docs is indexed.
const char* const kRows[] = {
    "INSERT INTO docs VALUES (1, 'Fox tales', 'The quick brown fox jumps over the lazy dog')",
    "INSERT INTO docs VALUES (2, 'Dogs', 'A dog sleeps')",
    "INSERT INTO docs VALUES (3, 'Cats', 'concatenate the fox-trot steps')",
    "INSERT INTO docs VALUES (4, 'Mixed', 'FOX and Dog, again: fox!')",
    "INSERT INTO docs VALUES (5, NULL, NULL)",
    "INSERT INTO docs VALUES (6, 'Empty', '')",
    "INSERT INTO docs VALUES (7, 'Swapped', 'dog fox')",
    "INSERT INTO docs VALUES (8, 'Minus', 'fox -dog')",
    "INSERT INTO notes VALUES (1, 'nothing here')",
    "INSERT INTO notes VALUES (2, 'a fox and a dog')",
};

// Every query token must be among the row's tokens, whatever the query's
// punctuation; a query without tokens finds nothing.
const Case kCases[] = {
    {"SELECT id FROM docs WHERE body @@ 'fox' ORDER BY id", "1 4 7 8"},
    {"SELECT id FROM docs WHERE body @@ 'fox dog' ORDER BY id", "1 4 7"},
    {"SELECT id FROM docs WHERE body @@ 'dog dog' ORDER BY id", "1 2 4 7"},
    {"SELECT id FROM docs WHERE body @@ '\"quick fox\"' ORDER BY id", "1"},
    {"SELECT id FROM docs WHERE body @@ 'fox & dog' ORDER BY id", "1 4 7"},
    {"SELECT id FROM docs WHERE body @@ 'fox -dog' ORDER BY id", "8"},
    {"SELECT id FROM docs WHERE body @@ 'FOX' ORDER BY id", "1 4 7 8"},
    {"SELECT id FROM docs WHERE body @@ 'fox-trot' ORDER BY id", "3"},
    {"SELECT id FROM docs WHERE body @@ 'cat' ORDER BY id", ""},
    {"SELECT id FROM docs WHERE body @@ 'fox xyz' ORDER BY id", ""},
    {"SELECT id FROM docs WHERE body @@ 'the' ORDER BY id", ""},
    {"SELECT id FROM docs WHERE body @@ '' ORDER BY id", ""},
    {"SELECT id FROM docs WHERE body @@ 'tales' ORDER BY id", ""},
    {"SELECT id FROM docs WHERE title @@ 'tales fox' ORDER BY id", "1"},
    {"SELECT id FROM docs WHERE title @@ 'fox dog' ORDER BY id", ""},
    {"SELECT id FROM docs WHERE title @@ 'dogs' OR body @@ 'sleeps' ORDER BY id", "2"},
    {"SELECT id FROM docs WHERE NOT body @@ 'fox' ORDER BY id", "2 3 6"},
    {"SELECT id, body @@ 'fox', body @@ NULL FROM docs WHERE id IN (5, 6, 7) ORDER BY id",
     "5\tNULL\tNULL 6\tfalse\tNULL 7\ttrue\tNULL"},
    {"SELECT d.id FROM docs AS d WHERE d.body @@ 'fox dog' ORDER BY d.id", "1 4 7"},
    {"SELECT id FROM (SELECT id, body FROM docs) AS s WHERE body @@ 'fox' ORDER BY id", "1 4 7 8"},
    {"SELECT id FROM notes WHERE body @@ 'fox' ORDER BY id", "2"},
    {"SELECT docs.id FROM docs JOIN notes ON docs.id = notes.id WHERE notes.body @@ 'fox' ORDER BY "
     "docs.id",
     "2"},
    {"SELECT id FROM docs WHERE CASE WHEN id > 0 THEN body END @@ 'fox dog' ORDER BY id", "1 4 7"},
};

class FullTextMatchTest : public ::testing::Test {
 protected:
  FullTextMatchTest() : dir_(testing::freshTempDir("fts_match")), db_(dir_) {}
  ~FullTextMatchTest() override {
    db_.close();
    std::filesystem::remove_all(dir_);
  }

  void exec(const std::string& sql) {
    ExecResult r = db_.run(sql);
    ASSERT_TRUE(r.success) << sql << ": " << r.message;
  }

  void makeTables() {
    exec("CREATE TABLE docs (id INT PRIMARY KEY, title TEXT, body TEXT)");
    exec("CREATE TABLE notes (id INT PRIMARY KEY, body TEXT)");
  }

  void expectCases(const std::string& road) {
    for (const Case& c : kCases) {
      ExecResult r = db_.run(c.sql);
      ASSERT_TRUE(r.success) << road << ": " << c.sql << ": " << r.message;
      std::string rows;
      for (const auto& line : testing::resultLines(r, false))
        rows += (rows.empty() ? "" : " ") + line;
      EXPECT_EQ(rows, c.rows) << road << ": " << c.sql;
    }
  }

  std::string dir_;
  ScriptDatabase db_;
};

TEST_F(FullTextMatchTest, SameRowsWithAndWithoutIndexes) {
  makeTables();
  for (const char* sql : kRows) exec(sql);
  expectCases("no index");

  exec("CREATE INDEX docs_body ON docs (body) USING FTS");
  exec("CREATE INDEX docs_title ON docs (title) USING FTS");
  expectCases("one-column indexes");
  db_.reopen();
  expectCases("one-column indexes after a reopen");

  // A two-column index keeps its table's name and answers for each column.
  exec("DROP INDEX docs_body");
  exec("DROP INDEX docs_title");
  exec("CREATE INDEX f ON docs (title, body) USING FTS");
  expectCases("two-column index");
  db_.reopen();
  expectCases("two-column index after a reopen");
}

// Rows inserted, changed and deleted under the indexes (also in a transaction
// that is rolled back) end as the rows above and give the same answers.
TEST_F(FullTextMatchTest, IndexesFollowTheWrites) {
  makeTables();
  exec("CREATE INDEX f ON docs (title, body) USING FTS");
  exec("CREATE INDEX ON notes (body) USING FTS");
  for (const char* sql : kRows) exec(sql);
  exec("INSERT INTO docs VALUES (9, 'fox dog', 'fox dog')");
  exec("UPDATE docs SET body = 'dog only', title = 'fox' WHERE id = 7");
  exec("UPDATE docs SET body = 'dog fox', title = 'Swapped' WHERE id = 7");
  exec("DELETE FROM docs WHERE id = 9");
  exec("BEGIN");
  exec("UPDATE docs SET body = 'fox dog' WHERE id = 2");
  exec("DELETE FROM docs WHERE id = 1");
  exec("ROLLBACK");
  expectCases("indexes made before the rows");
  db_.reopen();
  expectCases("indexes made before the rows, after a reopen");
}

}  // namespace
}  // namespace velmora
