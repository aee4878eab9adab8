// Hybrid search: rank fusion of the vector and full-text sides, the tie
// order, rows hidden or deleted since indexing, the filter, and the JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include <nlohmann/json.hpp>

#include "db_fixture.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/protocol/float_text.h"
#include "velmoradb/exec/operators/hybrid_search.h"
#include "velmoradb/exec/rows/row_format.h"

namespace velmora {
namespace {

class HybridSearchTest : public testing::DatabaseTest {
 protected:
  HybridSearchTest() : DatabaseTest("hybrid") {}

  // Runs each statement, then indexes docs.body for full text and docs.emb
  // for vectors.
  void makeIndexedDocs(std::initializer_list<const char*> statements) {
    for (const char* sql : statements) ASSERT_TRUE(run(sql).success) << sql;
    ASSERT_TRUE(run("CREATE INDEX ON docs (body) USING FTS").success);
    ASSERT_TRUE(run("CREATE INDEX ON docs (emb) USING HNSW").success);
  }

  // Nearest to [1,0,0]: 1, 2, 3. Best for "apple": 3 (shorter), then 1.
  void makeDocs() {
    makeIndexedDocs({
        "CREATE TABLE docs (id INT PRIMARY KEY, body TEXT, emb VECTOR(3), cat TEXT)",
        "INSERT INTO docs VALUES (1, 'apple banana', '[1,0,0]', 'x')",
        "INSERT INTO docs VALUES (2, 'cherry', '[0.9,0.1,0]', 'y')",
        "INSERT INTO docs VALUES (3, 'apple', '[0,1,0]', 'x')",
    });
  }

  static HybridQuery query(int64_t k = 10) { return {"docs", "emb", "body", "apple", "[1,0,0]", k, "", ""}; }
};

double share(int rank) { return 1.0 / (rank + 60.0); }

std::string hitText(const std::vector<HybridHit>& hits) {
  std::string out;
  for (const auto& h : hits) out += h.id + "=" + formatFloat64(h.score) + " ";
  return out;
}

TEST_F(HybridSearchTest, FusesRanksOfBothSides) {
  makeDocs();
  auto hits = doHybridSearch(ctx_, query());
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].id, "1");
  EXPECT_EQ(hits[0].score, share(1) + share(2));
  EXPECT_EQ(hits[1].id, "3");
  EXPECT_EQ(hits[1].score, share(3) + share(1));
  EXPECT_EQ(hits[2].id, "2");
  EXPECT_EQ(hits[2].score, share(2));

  EXPECT_EQ(hybridHitIds(doHybridSearch(ctx_, query(2))), "1,3");
  // k = 1: each side yields one row (1 and 3), both 1/61; "1" wins the tie.
  EXPECT_EQ(hybridHitsJson(doHybridSearch(ctx_, query(1))),
            "[{\"id\":\"1\",\"score\":" + formatFloat64(share(1)) + "}]");
  EXPECT_EQ(hybridHitsJsonScoreText(doHybridSearch(ctx_, query(1))),
            "[{\"id\":\"1\",\"score\":\"" + formatFloat64(share(1)) + "\"}]");
}

TEST_F(HybridSearchTest, NoHitsWithoutBothIndexesAVectorOrAPositiveK) {
  makeDocs();
  HybridQuery noText = query(), noVector = query(), noNumbers = query(), noTable = query();
  noText.textColumn = "cat";
  noVector.vectorColumn = "body";
  noNumbers.queryVector = "[a,b]";
  noTable.table = "nosuch";
  for (const HybridQuery& q : {noText, noVector, noNumbers, noTable, query(0), query(-5)}) {
    EXPECT_TRUE(doHybridSearch(ctx_, q).empty()) << q.table << " " << q.vectorColumn << " " << q.k;
    EXPECT_TRUE(doHybridSearchFiltered(ctx_, q).empty());
  }
  EXPECT_TRUE(doHybridSearch(nullptr, query()).empty());
  EXPECT_EQ(hybridHitsJson({}), "[]");
  EXPECT_EQ(hybridHitIds({}), "");

  // Any k is safe: the widened searches never overflow.
  const int64_t huge = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(doHybridSearch(ctx_, query(huge)).size(), 3u);
  EXPECT_EQ(doHybridSearchFiltered(ctx_, query(huge)).size(), 3u);

  HybridQuery wrongLength = query();
  wrongLength.queryVector = "[1,0]";
  EXPECT_THROW(doHybridSearch(ctx_, wrongLength), ValueError);
}

TEST_F(HybridSearchTest, DeletedAndHiddenRowsNeverAppearAndKeepTheirRanks) {
  makeDocs();
  // Row 1 leaves the store behind the indexes' back: its hits keep their
  // ranks, so row 2 stays second nearest and row 3 third.
  store_->del("docs.id=1");
  auto hits = doHybridSearch(ctx_, query());
  EXPECT_EQ(hitText(hits), "3=" + formatFloat64(share(3) + share(1)) + " 2=" + formatFloat64(share(2)) + " ");

  ctx_->currentUser = "bob";
  store_->put("_schema:grants:docs:SELECT:bob", "granted");
  Policy p;
  p.table = "docs";
  p.command = "SELECT";
  p.using_ = parse("SELECT cat <> 'x'")->stmts()[0]->selResult()[0];
  ctx_->policies["docs"].push_back(p);
  EXPECT_EQ(hybridHitIds(doHybridSearch(ctx_, query())), "2");
}

TEST_F(HybridSearchTest, HitRowsAreReadAsTheStatementSeesThem) {
  makeDocs();
  // Vector side for [1,0,0]: 1, 2, 3 (then 4 at [-1,0,0]); text side for apple below.
  const struct {
    const char* sql;
    const char* ids;
  } steps[] = {
      {"UPDATE docs SET body = 'cherry pie' WHERE id = 3", "1,2,3"},   // apple only in 1
      {"DELETE FROM docs WHERE id = 2", "1,3"},                         // 2 keeps its vector rank
      {"BEGIN", "1,3"},
      {"INSERT INTO docs VALUES (4, 'apple', '[-1,0,0]', 'x')", "1,4,3"},  // the open transaction's row
      {"DELETE FROM docs WHERE id = 1", "4,3"},
      {"ROLLBACK", "1,3"},
      {"UPDATE docs SET body = 'apple', emb = '[0,0,1]' WHERE id = 1", "1,3"},
      {"INSERT INTO docs VALUES (5, 'an apple a day', '[1,0,0]', 'y')", "5,1,3"},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(run(step.sql).success) << step.sql;
    EXPECT_EQ(hybridHitIds(doHybridSearch(ctx_, query())), step.ids) << step.sql;
  }
  HybridQuery q = query();
  q.filterColumn = "cat";
  q.filterValue = "y";
  EXPECT_EQ(hybridHitIds(doHybridSearchFiltered(ctx_, q)), "5");
}

TEST_F(HybridSearchTest, RowsWithAColumnNamedKeyStillMapToTheirRows) {
  // The column's values stand where the vector nodes keep their row keys.
  makeIndexedDocs({
      "CREATE TABLE docs (id INT PRIMARY KEY, body TEXT, emb VECTOR(2), `key` TEXT)",
      "INSERT INTO docs VALUES (1, 'pear', '[1,0]', 'docs.id=2'), (2, 'apple', '[0,1]', 'x')",
  });
  HybridQuery q{"docs", "emb", "body", "apple", "[1,0]", 10, "", ""};
  EXPECT_EQ(hitText(doHybridSearch(ctx_, q)),
            "2=" + formatFloat64(share(1) + share(2)) + " 1=" + formatFloat64(share(1)) + " ");
  ASSERT_TRUE(run("DELETE FROM docs WHERE id = 2").success);
  EXPECT_EQ(hybridHitIds(doHybridSearch(ctx_, q)), "1");
}

// Rows spread over the memtable and several files, in an order unlike their
// key order; the vector and full-text indexes built by CREATE INDEX must be
// the very ones rebuilt at every open (the same graph, the same answers).
TEST_F(HybridSearchTest, IndexesRebuiltAtOpenEqualTheCreatedOnes) {
  ctx_.reset();
  store_->close();
  const int64_t smallMemtable = 4 * 1024;
  store_ = newLSMTree(dir_, smallMemtable);
  ctx_ = newExecutionContext(store_);
  ASSERT_TRUE(run("CREATE TABLE docs (id INT PRIMARY KEY, body TEXT, emb VECTOR(4))").success);
  const char* words[] = {"apple", "pear", "plum", "fig"};
  for (int batch = 0; batch < 8; ++batch) {
    std::string sql = "INSERT INTO docs VALUES ";
    for (int j = 0; j < 40; ++j) {
      const int id = ((batch * 40 + j) * 97) % 320;  // each of 0..319 once, scattered
      const double a = std::sin(id * 1.7), b = std::cos(id * 0.3);
      sql += std::string(j ? ", (" : "(") + std::to_string(id) + ", '" + words[id % 4] + " " + words[(id / 4) % 4] +
             "', '[" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(a * b) + ",1]')";
    }
    ASSERT_TRUE(run(sql).success) << run(sql).message;
  }
  ASSERT_TRUE(run("CREATE INDEX ON docs (body) USING FTS").success);
  ASSERT_TRUE(run("CREATE INDEX ON docs (emb) USING HNSW").success);

  // The layer-0 links of every node, and a few searches.
  auto snapshot = [&] {
    std::string out;
    auto vectors = ctx_->vectorIndexes.at("docs.emb");
    auto texts = ctx_->ftsIndexes.at("docs.body");
    for (int id = 0; id < 320; ++id) {
      const uint64_t doc = rowDocId("docs.id=" + std::to_string(id));
      out += std::to_string(vectors->level(doc)) + ":";
      for (uint64_t n : vectors->neighbors(doc, 0)) out += std::to_string(n % 1000) + ",";
      out += texts->rowKey(static_cast<int64_t>(doc)) + "\n";
    }
    for (const char* vec : {"[1,0,0,1]", "[0,1,0,1]", "[-1,-1,1,0]"}) {
      HybridQuery q{"docs", "emb", "body", "pear apple", vec, 5, "", ""};
      out += hitText(doHybridSearch(ctx_, q)) + "\n";
    }
    return out;
  };
  const std::string created = snapshot();
  ASSERT_EQ(ctx_->vectorIndexes.at("docs.emb")->size(), 320u);
  // Writes to another table flush and merge files, regrouping the rows.
  ASSERT_TRUE(run("CREATE TABLE pad (id INT PRIMARY KEY, t TEXT)").success);
  for (int batch = 0; batch < 12; ++batch) {
    std::string sql = "INSERT INTO pad VALUES ";
    for (int j = 0; j < 40; ++j)
      sql += std::string(j ? ", (" : "(") + std::to_string(batch * 40 + j) + ", '" + std::string(80, 'p') + "')";
    ASSERT_TRUE(run(sql).success);
  }
  for (int reopen = 0; reopen < 2; ++reopen) {
    ctx_.reset();
    store_->close();
    store_ = newLSMTree(dir_, smallMemtable);
    ctx_ = newExecutionContext(store_);
    EXPECT_EQ(snapshot(), created) << "after reopen " << reopen;
  }
}

TEST_F(HybridSearchTest, EqualScoresRankByRowIdBytes) {
  // With k = 1 each side yields one row: "9" is nearest, "10" best for the
  // text; both score 1/61 and "10" sorts first byte for byte.
  makeIndexedDocs({
      "CREATE TABLE docs (id TEXT PRIMARY KEY, body TEXT, emb VECTOR(2))",
      "INSERT INTO docs VALUES ('9', 'pear', '[1,0]')",
      "INSERT INTO docs VALUES ('10', 'apple', '[0,1]')",
  });
  HybridQuery q{"docs", "emb", "body", "apple", "[1,0]", 1, "", ""};
  EXPECT_EQ(hitText(doHybridSearch(ctx_, q)), "10=" + formatFloat64(share(1)) + " ");
}

TEST_F(HybridSearchTest, FilterKeepsMatchingRowsOnBothSides) {
  makeDocs();
  HybridQuery q = query();
  q.filterColumn = "cat";
  q.filterValue = "x";
  // Vector side among cat = 'x': 1, 3; text side: 3 (rank 1), 1 (rank 2).
  EXPECT_EQ(hitText(doHybridSearchFiltered(ctx_, q)),
            "1=" + formatFloat64(share(1) + share(2)) + " 3=" + formatFloat64(share(2) + share(1)) + " ");
  q.filterValue = "y";
  EXPECT_EQ(hitText(doHybridSearchFiltered(ctx_, q)), "2=" + formatFloat64(share(1)) + " ");
  q.filterColumn = "nosuch";
  EXPECT_TRUE(doHybridSearchFiltered(ctx_, q).empty());
  q.filterColumn = "";
  EXPECT_EQ(hybridHitIds(doHybridSearchFiltered(ctx_, q)), "1,3,2");
}

TEST_F(HybridSearchTest, JsonEscapesEveryId) {
  makeIndexedDocs({
      "CREATE TABLE docs (id TEXT PRIMARY KEY, body TEXT, emb VECTOR(2))",
      "INSERT INTO docs VALUES ('say \"hi\" \\ there', 'apple', '[1,0]')",
  });
  HybridQuery q{"docs", "emb", "body", "apple", "[1,0]", 10, "", ""};
  auto hits = doHybridSearch(ctx_, q);
  ASSERT_EQ(hits.size(), 1u);
  for (const std::string& text : {hybridHitsJson(hits), hybridHitsJsonScoreText(hits)}) {
    auto doc = nlohmann::json::parse(text);  // strict: raises on invalid JSON
    ASSERT_TRUE(doc.is_array()) << text;
    EXPECT_EQ(doc.at(0).at("id").get<std::string>(), hits[0].id) << text;
  }
}

}  // namespace
}  // namespace velmora
