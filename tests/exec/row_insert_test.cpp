// Row insertion: the write road (store or transaction), written pairs,
// privileges and WITH CHECK policies, and the upkeep of B+tree, full-text
// and vector indexes and of graph mirror tables.
#include "velmoradb/exec/write/row_insert.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "velmoradb/exec/write/privileges.h"
#include "velmoradb/query/parser.h"
// The AI client tests' scripted HTTP server, compiled into this test.
#include "ai/loopback_server.cpp"

namespace velmora {
namespace {

NodePtr expr(const std::string& text) {
  return parse("SELECT " + text)->stmts()[0]->selResult()[0];
}

class RowInsertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-insert-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ctx_ = newExecutionContext(newLSMTree(dir_, 4 << 20));
    TableDef t;
    t.name = "t";
    for (const char* c : {"id", "name", "body", "emb"}) {
      t.columns.emplace_back();
      t.columns.back().name = c;
    }
    t.primaryKey = {"id"};
    ctx_->tables["t"] = t;
  }
  void TearDown() override {
    ctx_->lsm->close();
    std::filesystem::remove_all(dir_);
  }

  int64_t insert(const std::string& table, std::vector<std::string> cols,
                 std::vector<TextValues> rows) {
    return execInsert(ctx_, table, cols, writes_, rows);
  }
  std::string stored(const std::string& key) {
    auto [found, value] = ctx_->lsm->get(key);
    return found ? value : "<absent>";
  }
  void addPolicy(const std::string& command, const std::string& withCheck) {
    Policy p;
    p.name = "p" + std::to_string(ctx_->policies["t"].size());
    p.table = "t";
    p.command = command;
    if (!withCheck.empty()) p.withCheck = expr(withCheck);
    ctx_->policies["t"].push_back(p);
  }

  std::string dir_;
  ExecutionContextPtr ctx_;
  std::vector<KeyValue> writes_;
};

TEST_F(RowInsertTest, StoresRowsAndReportsPairs) {
  EXPECT_EQ(insert("t", {"name", "id"}, {{"Ann", "7"}, {"B,=\\", "8", "ignored"}}), 2);
  EXPECT_EQ(stored("t.id=7"), "name=Ann");
  EXPECT_EQ(stored("t.id=8"), "name=B\\,\\=\\\\");
  EXPECT_EQ(writes_,
            (std::vector<KeyValue>{{"t.id=7", "name=Ann"}, {"t.id=8", "name=B\\,\\=\\\\"}}));
  // A table the catalog does not hold is keyed by the first column.
  EXPECT_EQ(insert("loose", {"x", "y", "z"}, {{"1", "2"}}), 1);
  EXPECT_EQ(stored("loose.x=1"), "y=2,z=");
}

TEST_F(RowInsertTest, PrivilegeAndPolicies) {
  ctx_->currentUser = "bob";
  EXPECT_EQ(insertRefusal(ctx_, "t", {"id"}, {{"1"}}), "Permission denied: INSERT on t");
  EXPECT_THROW(insert("t", {"id"}, {{"1"}}), WriteRefusedError);  // no grant: nothing written
  EXPECT_EQ(stored("t.id=1"), "<absent>");
  EXPECT_TRUE(writes_.empty());

  ctx_->lsm->put("_schema:grants:t:INSERT:bob", "granted");
  addPolicy("INSERT", "name <> 'bad'");
  addPolicy("UPDATE", "name = 'never'");  // not consulted on insert
  // One refused row refuses them all, the rows before it included.
  EXPECT_THROW(insert("t", {"id", "name"}, {{"1", "ok"}, {"2", "bad"}, {"3", "fine"}}), WriteRefusedError);
  EXPECT_EQ(stored("t.id=1"), "<absent>");
  EXPECT_TRUE(writes_.empty());
  EXPECT_EQ(insertRefusal(ctx_, "t", {"id", "name"}, {{"2", "bad"}}), "Row violates row-level security policy for table t");
  EXPECT_EQ(insert("t", {"id", "name"}, {{"1", "ok"}, {"3", "fine"}}), 2);
  EXPECT_EQ(stored("t.id=1"), "name=ok");
  EXPECT_EQ(stored("t.id=3"), "name=fine");
}

TEST_F(RowInsertTest, InsideTransactionIndexesAtOnce) {
  auto idx = newBTreeIndex();
  ctx_->btreeIndexes["t.name"] = idx;
  ctx_->currentTxn = ctx_->txnManager->beginTxn(0);
  EXPECT_EQ(insert("t", {"id", "name"}, {{"1", "Ann"}}), 1);
  EXPECT_EQ(stored("t.id=1"), "<absent>");
  EXPECT_TRUE(writes_.empty());
  EXPECT_TRUE(idx->contains("Ann"));
  ASSERT_EQ(ctx_->currentTxn->writeSet.count("t.id=1"), 1u);
  EXPECT_EQ(ctx_->currentTxn->writeSet.at("t.id=1")->value, "name=Ann");
  // Index entries stay after a rollback.
  ctx_->txnManager->abortTxn(ctx_->currentTxn);
  EXPECT_TRUE(idx->contains("Ann"));
}

TEST_F(RowInsertTest, RefusedTransactionWriteFailsAndLeavesNoTrace) {
  auto idx = newBTreeIndex();
  ctx_->btreeIndexes["t.name"] = idx;
  auto mine = ctx_->txnManager->beginTxn(0);
  // Another transaction writes the same key and commits first.
  auto other = ctx_->txnManager->beginTxn(0);
  ASSERT_TRUE(ctx_->txnManager->write(other, "t.id=1", "name=Other"));
  ASSERT_TRUE(ctx_->txnManager->commit(other));
  ctx_->currentTxn = mine;
  EXPECT_THROW(insert("t", {"id", "name"}, {{"1", "Ann"}}), WriteRefusedError);
  EXPECT_FALSE(idx->contains("Ann"));
}

TEST_F(RowInsertTest, BTreeIndexKeys) {
  auto byName = newBTreeIndex();
  auto byPair = newBTreeIndex();
  ctx_->btreeIndexes["t.name"] = byName;
  ctx_->btreeIndexes["t.name.body"] = byPair;
  ctx_->btreeIndexes["tx.name"] = newBTreeIndex();  // another table sharing the prefix
  insert("t", {"id", "NAME", "body"},
         {{"1", "a,b", "x"}, {"2", "\\N", "y"}, {"3", "", "z"}, {"4", "NULL"}});
  EXPECT_EQ(byName->size(), 1);
  EXPECT_TRUE(byName->contains("a,b"));  // raw value, not escaped
  EXPECT_TRUE(byPair->contains("a,b|x"));
  EXPECT_TRUE(byPair->contains("\\N|y"));
  EXPECT_TRUE(byPair->contains("|z"));
  EXPECT_TRUE(byPair->contains("NULL|\\N"));
  EXPECT_EQ(ctx_->btreeIndexes["tx.name"]->size(), 0);
}

// An entry names its row by the full row key and holds no copy of the text.
TEST_F(RowInsertTest, BTreeEntriesHoldTheRowKeyOnly) {
  auto byName = newBTreeIndex();
  ctx_->btreeIndexes["t.name"] = byName;
  insert("t", {"id", "name", "body"}, {{"1", "Ann", std::string(500, 'b')}});
  std::vector<RowRef> refs = byName->get("Ann");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].rowKey(), "t.id=1");
  EXPECT_EQ(refs[0].rowText(), "");
}

TEST_F(RowInsertTest, FullTextAndVectorIndexes) {
  auto fts = std::make_shared<fts::InvertedIndex>();
  auto vecs = std::make_shared<vec::HNSWIndex>(2, 16, 200, vec::DistanceMetric::dmCosine);
  ctx_->ftsIndexes["t.body"] = fts;
  ctx_->vectorIndexes["t.emb"] = vecs;
  insert("t", {"id", "body", "emb"},
         {{"1", "quick brown fox", "[1, 2]"}, {"2", "\\N", "not a vector"}, {"3"}});
  // The NULL marker and an unnamed column are indexed as text; a row without
  // a vector gets no vector entry.
  EXPECT_EQ(fts->docCount(), 3);
  EXPECT_EQ(fts->search("fox", 10).at(0).docId, int64_t(rowDocId("t.id=1")));
  auto hits = vecs->searchEx(std::vector<float>{1, 2}, 5, vec::DistanceMetric::dmCosine);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].id, rowDocId("t.id=1"));
  EXPECT_EQ(hits[0].metadata,
            (vec::VectorMetadata{
                {"key", "t.id=1"}, {"id", "1"}, {"body", "quick brown fox"}, {"emb", "[1, 2]"}}));
}

TEST_F(RowInsertTest, EmbedsEmptyVectorColumns) {
  ai::testing::LoopbackServer server;
  server.respond("/embed", {200, R"({"embedding":[0.5,1,-2]})"});
  auto client = std::make_shared<ai::EmbeddingClient>();
  client->url = server.url("/embed");
  client->enabled = true;
  ctx_->embedder = client;
  ctx_->tables["t"].columns.emplace_back();
  ctx_->tables["t"].columns.back().name = "emb2";
  auto first = std::make_shared<vec::HNSWIndex>(3, 16, 200, vec::DistanceMetric::dmEuclidean);
  auto second = std::make_shared<vec::HNSWIndex>(3, 16, 200, vec::DistanceMetric::dmEuclidean);
  ctx_->vectorIndexes["t.emb"] = first;
  ctx_->vectorIndexes["t.emb2"] = second;

  std::vector<std::string> cols = {"id", "content", "emb", "emb2"};
  EXPECT_EQ(insert("t", cols, {{"1", "some text", "", "[]"}}), 1);
  // Each second write starts from the statement's values: the stored text
  // keeps the vector text of the last column written.
  EXPECT_EQ(stored("t.id=1"), "content=some text,emb=,emb2=[0.5\\,1.0\\,-2.0]");
  EXPECT_EQ(writes_, (std::vector<KeyValue>{{"t.id=1", "content=some text,emb=,emb2=[]"}}));
  for (const auto& idx : {first, second}) {
    auto hits = idx->searchEx(std::vector<float>{0.5, 1, -2}, 1, vec::DistanceMetric::dmEuclidean);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].id, rowDocId("t.id=1"));
  }
  EXPECT_EQ(first->searchEx(std::vector<float>{0, 0, 0}, 1, vec::DistanceMetric::dmEuclidean)[0]
                .metadata.at("emb"),
            "[0.5,1.0,-2.0]");

  // NULL (as the marker or "NULL") is not embedded, nor is a row without source text.
  size_t requests = server.requests().size();
  EXPECT_EQ(insert("t", cols, {{"2", "x", "\\N", "NULL"}, {"3", "", "", ""}}), 2);
  EXPECT_EQ(server.requests().size(), requests);
  EXPECT_EQ(stored("t.id=2"), "content=x,emb=\\\\N,emb2=NULL");
}

TEST_F(RowInsertTest, GraphMirrorTables) {
  auto g = graph::newGraph();
  ctx_->graphs.put("g", g);
  EXPECT_EQ(
      insert("g_nodes", {"id", "node_label", "name"}, {{"5", "person", "Ann"}, {"6", "city"}}), 2);
  EXPECT_EQ(insert("g_nodes", {"id", "node_label"}, {{"5", "robot"}}),
            1);  // stored; graph unchanged
  ASSERT_NE(g->findNode(graph::NodeId{5}), nullptr);
  EXPECT_EQ(g->findNode(graph::NodeId{5})->label, "person");
  EXPECT_EQ(g->findNode(graph::NodeId{5})->properties, (graph::PropertyMap{{"name", "Ann"}}));

  EXPECT_EQ(insert("g_edges", {"source_id", "dest_id", "edge_label", "weight"},
                   {{"5", "6", "lives", "2.5"}, {"1", "99", "x", "oops"}}),
            2);
  ASSERT_NE(g->outAdj(graph::NodeId{5}), nullptr);
  ASSERT_EQ(g->outAdj(graph::NodeId{5})->size(), 1u);
  EXPECT_EQ(g->outAdj(graph::NodeId{5})->at(0).weight, 2.5);
  EXPECT_EQ(g->outAdj(graph::NodeId{1}), nullptr);

  // An id that is no number: the row is stored, then the statement fails.
  EXPECT_THROW(insert("g_nodes", {"id"}, {{"abc"}, {"7"}}), ValueError);
  EXPECT_EQ(stored("g_nodes.id=abc"), "");
  EXPECT_EQ(stored("g_nodes.id=7"), "<absent>");
}

}  // namespace
}  // namespace velmora
