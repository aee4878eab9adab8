// Hybrid search: rank fusion of the vector and full-text sides, the tie
// order, rows hidden or deleted since indexing, the filter, and the JSON.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>

#include <nlohmann/json.hpp>

#include "db_fixture.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/core/float_text.h"
#include "velmoradb/exec/operators/hybrid_search.h"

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
