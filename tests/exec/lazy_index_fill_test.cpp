// Key and secondary B+tree indexes that an open leaves empty and fills at
// their first use: the same answers and errors as indexes filled at the
// open, also after writes made before the first read, inside transactions,
// over damaged rows and over databases written without the record of key
// spellings.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lazy_fill_roads.h"
#include "velmoradb/exec/catalog/catalog_persist.h"
#include "velmoradb/exec/operators/index_entries.h"

namespace velmora {
namespace {

using testing::ScriptDatabase;

const char* const kSchema[] = {
    "CREATE TABLE p (id TEXT PRIMARY KEY, name TEXT UNIQUE, grp INT)",
    "CREATE TABLE c (id INTEGER PRIMARY KEY, pid INT REFERENCES p(id), tag TEXT, UNIQUE (pid, "
    "tag))",
    "CREATE INDEX c_tag ON c (tag)",
    "CREATE INDEX p_grp ON p (grp)",
    // Other spellings of 5, 7, 1000 and 0 are distinct keys that equal them.
    ("INSERT INTO p VALUES ('5', 'five', 1), ('05', 'five-lead', 1), ('+5', 'five-plus', 2), "
     "('5.0', 'five-dot', 2), ('7', 'seven', 3), ('1_000', 'thousand', 3), ('1e3', 'thousand-e', "
     "3), "
     "('-0.0', 'zero-neg', 4), ('0', 'zero', 4), ('abc', 'letters', 5)"),
    ("INSERT INTO c VALUES (1, 5, 'a'), (2, 7, 'a'), (3, 7, 'b'), (4, 0, 'c'), (5, 0, 'a'), "
     "(6, 5, 'b')"),
};

// Reads through the point road, the key and secondary indexes and joins, and
// writes that the UNIQUE and reference checks refuse.
const char* const kQueries[] = {
    "SELECT name FROM p WHERE id = 5 ORDER BY name",
    "SELECT name FROM p WHERE id = 5.0 ORDER BY name",
    "SELECT name FROM p WHERE id = '05' ORDER BY name",
    "SELECT name FROM p WHERE id = 1000 ORDER BY name",
    "SELECT name FROM p WHERE id = 0 ORDER BY name",
    "SELECT name FROM p WHERE id = 'abc'",
    "SELECT name FROM p WHERE id = 8",
    "SELECT name FROM p WHERE id = 5 AND grp = 2 ORDER BY name",
    "SELECT id FROM p WHERE name = 'seven'",
    "SELECT name FROM p WHERE grp = 3 ORDER BY name",
    "SELECT id FROM c WHERE tag = 'a' ORDER BY id",
    "SELECT id FROM c WHERE pid = 7 AND tag = 'b'",
    "SELECT c.id, p.name FROM c JOIN p ON c.pid = p.id ORDER BY c.id, p.name",
    "SELECT count(*) FROM p",
    "INSERT INTO p VALUES (99, 'seven', 9)",
    "INSERT INTO c VALUES (50, 7, 'a')",
    "INSERT INTO c VALUES (51, 12345, 'z')",
    "UPDATE p SET name = 'five' WHERE id = 7",
};

// Writes before the first read, and transactions' own writes and rollbacks.
const char* const kWrites[] = {
    // The reference check reads p's key index after the transaction wrote p.
    "BEGIN",
    "INSERT INTO p VALUES ('9', 'nine', 8)",
    "INSERT INTO c VALUES (62, 9, 'z')",
    "COMMIT",
    "INSERT INTO p VALUES ('007', 'seven-lead', 6), (8, 'eight', 6)",
    "DELETE FROM p WHERE name = 'five-plus'",
    "UPDATE p SET grp = 30 WHERE name = 'thousand-e'",
    "UPDATE p SET name = 'zero-again' WHERE name = 'zero'",
    "BEGIN",
    "INSERT INTO p VALUES ('8.0', 'eight-dot', 6)",
    "INSERT INTO c VALUES (60, 8, 'q')",
    "ROLLBACK",
    "BEGIN",
    "INSERT INTO p VALUES ('+8', 'eight-plus', 7)",
    "DELETE FROM c WHERE id = 6",
    "COMMIT",
};

class LazyIndexFillTest : public testing::LazyFillRoads {
 protected:
  LazyIndexFillTest()
      : LazyFillRoads(testing::statementList(kSchema), testing::statementList(kQueries),
                      [](ExecutionContext& ctx) { ctx.btreeIndexes.fillAll(); }) {}
};

TEST_F(LazyIndexFillTest, AnOpenFillsNoIndexAndAnswersAsAnEagerFill) {
  build();
  {
    ScriptDatabase db(lazyDir_);
    for (const char* key : {"p.id", "p.name", "p.grp", "c.id", "c.tag", "c.pid.tag"})
      EXPECT_TRUE(indexFillPending(db.ctx().btreeIndexes.peek(key))) << key;
    // The point query on the primary key reads the store, not the index.
    ExecResult r = db.run("SELECT name FROM p WHERE id = 5 ORDER BY name");
    EXPECT_EQ(testing::resultLines(r, false),
              (std::vector<std::string>{"five", "five-dot", "five-lead", "five-plus"}));
    EXPECT_TRUE(indexFillPending(db.ctx().btreeIndexes.peek("p.id")));
    db.run("SELECT id FROM p WHERE name = 'seven'");
    EXPECT_FALSE(indexFillPending(db.ctx().btreeIndexes.peek("p.name")));
  }
  expectSameRoads();
}

TEST_F(LazyIndexFillTest, WritesBeforeTheFirstReadAndTransactionsReachTheIndexOnce) {
  build();
  expectSameRoads(testing::statementList(kWrites));
}

// A database written before the record of key spellings existed: its key
// index is filled at the first point query, and answers as a database that
// keeps the record (whose point queries read the store).
TEST_F(LazyIndexFillTest, TablesWithoutTheSpellingRecordTakeTheFillRoad) {
  build(
      [](ExecutionContext& ctx) {
        for (const auto& [k, v] : ctx.lsm->scanPrefix("_schema:spellings"))
          if (k.rfind(std::string(kSpellingMarkerPrefix), 0) == 0 ||
              k.rfind(std::string(kSpellingRecordPrefix), 0) == 0)
            ctx.lsm->del(k);
      },
      true);
  {
    ScriptDatabase db(lazyDir_);
    ExecResult r = db.run("SELECT name FROM p WHERE id = 1000 ORDER BY name");
    EXPECT_EQ(testing::resultLines(r, false), (std::vector<std::string>{"thousand", "thousand-e"}));
    EXPECT_FALSE(indexFillPending(db.ctx().btreeIndexes.peek("p.id")));
  }
  expectSameRoads(testing::statementList(kWrites));
}

// Row texts an open reads without failing, as the fill at first use does.
TEST_F(LazyIndexFillTest, DamagedRowsReadAsAnOpenReadsThem) {
  build([](ExecutionContext& ctx) {
    ctx.lsm->put("p.id=9", "name=dangling\\");
    ctx.lsm->put("p.nokey", "name=keyless,grp=1");
    ctx.lsm->put("p.id=10", "garbage");
    ctx.lsm->put("c.id=70", "pid=7,tag");
  });
  expectSameRoads(testing::statementList(kWrites));
}

// An entry written while the fill waits is kept even when the fill's reading
// of the rows misses its row (the row reaches the store later, or another
// context fills in between), and one the fill reads too is held once.
TEST(PendingIndexFill, EntriesWrittenWhileTheFillWaitsAreKeptOnce) {
  BTreeIndexPtr index = newTableIndex();
  deferIndexFill(index, [](const std::function<void(std::string, RowRef)>& add) {
    add("a", newRowRef("t.id=1", {}));
    add("b", newRowRef("t.id=2", {}));
  });
  insertIndexEntry(index, "b", newRowRef("t.id=2", {}));  // the fill reads this row too
  insertIndexEntry(index, "c", newRowRef("t.id=3", {}));  // the fill does not see this one
  ASSERT_TRUE(indexFillPending(index));
  fillPendingIndex(index);
  EXPECT_FALSE(indexFillPending(index));
  for (const auto& [key, rows] : std::vector<std::pair<std::string, size_t>>{{"a", 1}, {"b", 1}, {"c", 1}})
    EXPECT_EQ(index->get(key).size(), rows) << key;
}

}  // namespace
}  // namespace velmora
