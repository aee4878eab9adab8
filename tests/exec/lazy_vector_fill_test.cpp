// Vector indexes that an open leaves waiting and makes at their first use
// (from their index file, linking the rows written since, or built): the
// same nearest neighbours, distances and hybrid rankings as indexes made at
// the open, also after writes made before the first read, inside
// transactions, from a second context that shares the indexes and after
// DROP INDEX; and the index file is written by the first use when the open
// would have written it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "lazy_fill_roads.h"
#include "velmoradb/ai/embed.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/exec/execute.h"
#include "velmoradb/exec/operators/vector_entries.h"
#include "velmoradb/exec/rows/vector_index_file.h"
#include "velmoradb/exec/statements/catalog_copy.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

using testing::ScriptDatabase;

std::vector<float> vectorOf(int i) {
  std::mt19937 gen(static_cast<uint32_t>(i) * 2654435761u);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  return {u(gen), u(gen), u(gen)};
}

std::string insertDocs(int from, int to) {
  std::string sql = "INSERT INTO docs VALUES ";
  for (int i = from; i < to; ++i)
    sql += std::string(i > from ? ", " : "") + "(" + std::to_string(i) + ", '" +
           (i % 3 ? "apple" : "pear") + "', '" + ai::vectorToJson(vectorOf(i)) + "', '" +
           (i % 2 ? "x" : "y") + "')";
  return sql;
}

// Rows written after CREATE INDEX are linked into the file's graph by the
// first open that reads it; `pts` has no index file worth keeping (one row).
const std::vector<std::string> kSchema = {
    "CREATE TABLE docs (id INT PRIMARY KEY, body TEXT, emb VECTOR(3), cat TEXT)",
    insertDocs(0, 60),
    "CREATE INDEX ON docs (body) USING FTS",
    "CREATE INDEX ON docs (emb) USING HNSW",
    insertDocs(60, 80),
    "DELETE FROM docs WHERE id IN (3, 17)",
    "CREATE TABLE pts (id TEXT PRIMARY KEY, body TEXT, emb VECTOR(2))",
    "INSERT INTO pts VALUES ('a', 'red', '[1,0]')",
    "CREATE INDEX ON pts (body) USING FTS",
    "CREATE INDEX pts_emb ON pts (emb) USING HNSW",
};

const char* const kQueries[] = {
    "SELECT hybrid_search('docs', 'emb', 'body', 'apple', '[0.3,-0.2,0.9]', 10)",
    "SELECT hybrid_search_ids('docs', 'emb', 'body', 'pear', '[1,0,0]', 8)",
    "SELECT hybrid_search_filtered('docs', 'emb', 'body', 'apple', '[0,1,0]', 6, 'cat', 'x')",
    "SELECT hybrid_search('docs', 'emb', 'body', 'apple', '[1,0]', 5)",
    "SELECT hybrid_search('pts', 'emb', 'body', 'red', '[1,0]', 5)",
};

// Writes before the first read: new rows, a vector moved, rows deleted,
// and transactions rolled back and committed.
const char* const kWrites[] = {
    "INSERT INTO docs VALUES (100, 'apple', '[0.3,-0.2,0.9]', 'x')",
    "UPDATE docs SET emb = '[1,0,0]' WHERE id = 5",
    "UPDATE docs SET cat = 'x' WHERE id = 8",
    "DELETE FROM docs WHERE id = 6",
    "INSERT INTO pts VALUES ('b', 'red', '[0.9,0.1]')",
    "BEGIN",
    "INSERT INTO docs VALUES (101, 'pear', '[1,0,0]', 'y')",
    "UPDATE docs SET emb = '[0,1,0]' WHERE id = 9",
    "DELETE FROM docs WHERE id = 10",
    "ROLLBACK",
    "BEGIN",
    "UPDATE docs SET emb = '[0,1,0]' WHERE id = 11",
    "INSERT INTO docs VALUES (102, 'apple', '[0,1,0.1]', 'x')",
    "COMMIT",
};

VectorIndexPtr peekIndex(ExecutionContext& ctx, const std::string& key) {
  return ctx.vectorIndexes.peek(key);
}

bool pending(ExecutionContext& ctx, const std::string& key) {
  return vectorFillPending(peekIndex(ctx, key));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LazyVectorFillTest : public testing::LazyFillRoads {
 protected:
  LazyVectorFillTest()
      : LazyFillRoads(kSchema, testing::statementList(kQueries),
                      [](ExecutionContext& ctx) { ctx.vectorIndexes.fillAll(); }) {}

  // The SQL answers, then the nearest neighbours with their exact distances
  // and the whole graph, straight from the indexes.
  std::vector<std::string> queryAnswers(ScriptDatabase& db) override {
    std::vector<std::string> out = testing::answers(db, queries_);
    const VectorIndexPtr& index = db.ctx().vectorIndexes.at("docs.emb");
    for (int q = 0; q < 4; ++q) {
      for (const auto& hit :
           index->searchEx(vectorOf(1000 + q), 12, vec::DistanceMetric::dmCosine)) {
        char distance[40];
        std::snprintf(distance, sizeof distance, "%.17g", hit.distance);
        out.push_back(std::to_string(hit.id) + " " + distance + " " + hit.metadata.at("key"));
      }
    }
    out.push_back(encodeVectorIndexFile("docs.emb", {16, 200, vec::DistanceMetric::dmCosine},
                                        index->graph()));
    return out;
  }
};

TEST_F(LazyVectorFillTest, AnOpenLeavesVectorIndexesWaitingAndAnswersAsAnEagerFill) {
  build();
  {
    ScriptDatabase db(lazyDir_);
    EXPECT_TRUE(pending(db.ctx(), "docs.emb"));
    EXPECT_TRUE(pending(db.ctx(), "pts.emb"));
    // Point queries, counts and catalog listings leave it waiting.
    EXPECT_EQ(testing::resultLines(db.run("SELECT body FROM docs WHERE id = 4"), false),
              std::vector<std::string>{"apple"});
    EXPECT_TRUE(db.run("SELECT COUNT(*) FROM docs").success);
    EXPECT_TRUE(pending(db.ctx(), "docs.emb"));
    // A search fills the index it reads and leaves the other waiting.
    EXPECT_TRUE(
        db.run("SELECT hybrid_search_ids('docs', 'emb', 'body', 'apple', '[1,0,0]', 3)").success);
    EXPECT_FALSE(pending(db.ctx(), "docs.emb"));
    EXPECT_TRUE(pending(db.ctx(), "pts.emb"));
    EXPECT_EQ(peekIndex(db.ctx(), "docs.emb")->size(), 78u);
    EXPECT_EQ(peekIndex(db.ctx(), "docs.emb")->dimensions(), 3);
  }
  expectSameRoads();
}

TEST_F(LazyVectorFillTest, WritesBeforeTheFirstReadFillTheIndexFirst) {
  build();
  expectSameRoads(testing::statementList(kWrites));
}

// A first use by a user whom a policy shows only some rows still fills the
// index with every committed row.
TEST_F(LazyVectorFillTest, TheFillReadsEveryRowWhateverTheUserMaySee) {
  const std::vector<std::string> setup = {
      "CREATE USER ann WITH PASSWORD 'pw-ann'",
      "CREATE POLICY only_x ON docs FOR SELECT USING (cat = 'x')",
      "GRANT SELECT ON docs TO ann",
  };
  schema_.insert(schema_.end(), setup.begin(), setup.end());
  build();
  expectSameOnBothRoads([&](ScriptDatabase& db, bool) {
    db.setUser("ann");
    std::vector<std::string> out = testing::answers(db, queries_);
    db.setUser("");
    EXPECT_EQ(peekIndex(db.ctx(), "docs.emb")->size(), 78u);
    for (auto& line : queryAnswers(db)) out.push_back(std::move(line));
    return out;
  });
}

// Another context over the same database shares the waiting indexes: the
// first context's write fills the index once, for both, and the second
// sees that write.
TEST_F(LazyVectorFillTest, ASecondContextSharesTheFill) {
  build();
  expectSameOnBothRoads([&](ScriptDatabase& db, bool eager) {
    ExecutionContextPtr other = newExecutionContext(db.ctx().lsm);
    copyCatalog(*other, db.ctx());
    EXPECT_EQ(pending(*other, "docs.emb"), !eager);
    const VectorIndexPtr shared = peekIndex(*other, "docs.emb");
    testing::answers(db, {std::begin(kWrites), std::begin(kWrites) + 5});
    EXPECT_FALSE(pending(*other, "docs.emb"));
    EXPECT_EQ(peekIndex(db.ctx(), "docs.emb"), shared);
    ExecResult r = executeQuery(
        other,
        parse("SELECT hybrid_search_ids('docs', 'emb', 'body', 'apple', '[0.3,-0.2,0.9]', 3)"));
    EXPECT_TRUE(r.success) << r.message;
    std::vector<std::string> out = testing::resultLines(r, false);
    for (auto& line : queryAnswers(db)) out.push_back(std::move(line));
    return out;
  });
}

TEST_F(LazyVectorFillTest, DropIndexBeforeTheFirstUse) {
  build();
  for (const auto& dir : {lazyDir_, eagerDir_}) {
    ScriptDatabase db(dir);
    if (dir == eagerDir_) fillAll_(db.ctx());
    ASSERT_TRUE(db.run("DROP INDEX pts_emb").success);
    EXPECT_FALSE(db.ctx().vectorIndexes.count("pts.emb"));
    EXPECT_FALSE(std::filesystem::exists(vectorIndexFilePath(dir, "pts.emb")));
    ASSERT_TRUE(db.run("DROP TABLE docs").success);
    EXPECT_FALSE(db.ctx().vectorIndexes.count("docs.emb"));
    EXPECT_FALSE(std::filesystem::exists(vectorIndexFilePath(dir, "docs.emb")));
  }
  for (const auto& dir : {lazyDir_, eagerDir_}) {
    ScriptDatabase db(dir);
    EXPECT_TRUE(db.ctx().vectorIndexes.asIs().empty());
    EXPECT_EQ(
        testing::resultLines(
            db.run("SELECT hybrid_search_ids('pts', 'emb', 'body', 'red', '[1,0]', 3)"), false),
        std::vector<std::string>{""});
  }
}

// The open that had to link rows into the file's graph wrote the file; now
// the first use does, with the graph it made, and an index whose file
// served as it stood leaves the file alone.
TEST_F(LazyVectorFillTest, TheFirstUseWritesTheFileWhenTheOpenWouldHave) {
  build();
  const std::string path = vectorIndexFilePath(lazyDir_, "docs.emb");
  const std::string atCreate = readFile(path);
  ScriptDatabase db(lazyDir_);
  EXPECT_EQ(readFile(path), atCreate);
  const VectorIndexPtr& index = db.ctx().vectorIndexes.at("docs.emb");
  const std::string relinked = readFile(path);
  EXPECT_NE(relinked, atCreate);
  EXPECT_EQ(relinked, encodeVectorIndexFile("docs.emb", {16, 200, vec::DistanceMetric::dmCosine},
                                            index->graph()));
  db.reopen();
  db.ctx().vectorIndexes.at("docs.emb");
  EXPECT_EQ(readFile(path), relinked);
}

// A fill that fails leaves the index waiting; the map reads it as absent
// (as an open that could not build it left it out) and a later use tries
// again.
TEST(PendingVectorFill, AFailedFillKeepsTheIndexWaitingAndReadsAsAbsent) {
  VectorIndexMap map(nullptr);
  bool broken = true;
  map["t.emb"] = newPendingVectorIndex([&](vec::HNSWIndex& index) {
    if (broken) throw IOError("read failed");
    remakeVectorIndex(index, 2, 16, 200, vec::DistanceMetric::dmCosine);
    index.insert(7, std::vector<float>{1, 0}, {});
  });
  EXPECT_TRUE(map.find("t.emb") == map.end());
  EXPECT_THROW(map.at("t.emb"), std::out_of_range);
  EXPECT_TRUE(vectorFillPending(map.peek("t.emb")));
  broken = false;
  ASSERT_TRUE(map.find("t.emb") != map.end());
  EXPECT_FALSE(vectorFillPending(map.peek("t.emb")));
  EXPECT_EQ(map.at("t.emb")->dimensions(), 2);
  EXPECT_TRUE(map.at("t.emb")->contains(7));
}

}  // namespace
}  // namespace velmora
