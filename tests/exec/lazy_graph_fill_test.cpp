// Graphs that an open leaves empty and fills from their mirror tables at
// their first use: traversals, algorithms and built-ins answer in the same
// rows and order as over graphs filled at the open, also after writes made
// before the first read, rollbacks, a first read by a user under a row
// policy, a second context sharing the graphs and damaged rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lazy_fill_roads.h"
#include "velmoradb/exec/execute.h"
#include "velmoradb/exec/graph_map.h"
#include "velmoradb/exec/statements/catalog_copy.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

using testing::ScriptDatabase;

// Node ids are inserted out of order, and node 1 has two edges to 4, so
// node and edge orders show.
const char* const kSchema[] = {
    "CREATE GRAPH g",
    "CREATE TABLE plain (id INT PRIMARY KEY, v TEXT)",
    "INSERT INTO plain VALUES (1, 'a'), (2, 'b')",
    ("INSERT INTO g_nodes (id, node_label, tag) VALUES (3, 'p', 'open'), (1, 'p', 'open'), "
     "(2, 'p', 'secret'), (6, 'q', 'open'), (4, 'p', 'open'), (5, 'p', 'open'), (10, 'p', 'open')"),
    ("INSERT INTO g_edges (source_id, dest_id, edge_label, weight) VALUES (5, 3, 'k', 1), "
     "(1, 4, 'z', 0.5), (1, 2, 'k', 1), (2, 3, 'k', 1), (2, 6, 'k', 1), (1, 4, 'k', 2), "
     "(4, 5, 'k', 1), (3, 1, 'back', 1)"),
    "CREATE USER ann WITH PASSWORD 'pw-ann'",
    "CREATE POLICY open_only ON g_nodes FOR SELECT USING (tag = 'open')",
    "GRANT SELECT ON g_nodes TO ann",
    "GRANT SELECT ON g_edges TO ann",
};

const char* const kQueries[] = {
    "SELECT * FROM GRAPH_TABLE(g MATCH (a) ALGORITHM bfs START 1)",
    "SELECT * FROM GRAPH_TABLE(g MATCH (a) ALGORITHM dfs START 1)",
    "SELECT * FROM GRAPH_TABLE(g MATCH (a) ALGORITHM shortest_path START 1 END 3)",
    "SELECT * FROM GRAPH_TABLE(g MATCH (a) ALGORITHM dijkstra START 1)",
    "SELECT * FROM GRAPH_TABLE(g MATCH (a) ALGORITHM pagerank)",
    "SELECT * FROM GRAPH_TABLE(g MATCH (a) ALGORITHM louvain)",
    "SELECT _node_id, _node_label, tag FROM GRAPH_TABLE(g MATCH (a) ALGORITHM listing COLUMNS (tag))",
    "SELECT similarity_nodes('g'), node2vec_embed('g', 3), cypher('MATCH (a) RETURN id, tag')",
};

// A user under the nodes table's row policy reads first (the lazy road's
// fill then runs for that user), twice (the second reading is kept), then
// the whole graph is read without a user.
class LazyGraphFillTest : public testing::LazyFillRoads {
 protected:
  LazyGraphFillTest()
      : LazyFillRoads(testing::statementList(kSchema), testing::statementList(kQueries),
                      [](ExecutionContext& ctx) { ctx.graphs.fillAll(); }) {}

  std::vector<std::string> queryAnswers(ScriptDatabase& db) override {
    std::vector<std::string> out;
    for (const char* user : {"ann", "ann", ""}) {
      db.setUser(user);
      out.push_back(std::string("as '") + user + "'");
      for (auto& line : testing::answers(db, queries_)) out.push_back(std::move(line));
    }
    return out;
  }
};

TEST_F(LazyGraphFillTest, AnOpenLeavesTheGraphPendingUntilItsFirstRead) {
  build();
  {
    ScriptDatabase db(lazyDir_);
    ASSERT_TRUE(db.ctx().graphs.pending("g"));
    // Reading the plain table and the mirror tables as tables fills nothing.
    for (const char* q : {"SELECT v FROM plain WHERE id = 2", "SELECT count(*) FROM g_nodes",
                          "SELECT count(*) FROM g_edges WHERE source_id = 1"})
      EXPECT_TRUE(db.run(q).success) << q;
    // Nor does a write: the graph keeps the row for its fill.
    EXPECT_TRUE(db.run("INSERT INTO g_nodes (id, node_label, tag) VALUES (0, 'p', 'open')").success);
    EXPECT_TRUE(db.ctx().graphs.pending("g"));
    // The first reader is restricted; the fill still takes every row.
    db.setUser("ann");
    ExecResult r = db.run("SELECT _node_id FROM GRAPH_TABLE(g MATCH (a) ALGORITHM listing)");
    EXPECT_EQ(testing::resultLines(r, false),
              (std::vector<std::string>{"1", "3", "4", "5", "6", "10", "0"}));
    EXPECT_FALSE(db.ctx().graphs.pending("g"));
    auto g = db.ctx().graphs.peek("g");
    std::lock_guard<std::mutex> hold(g->lock());
    EXPECT_EQ(g->nodeCountUnlocked(), 8u);
    EXPECT_EQ(g->edgeCountUnlocked(), 8u);
  }
  TearDown();  // the same databases again, without the row written above
  SetUp();
  build();
  expectSameRoads();
}

// Each list starts on a pending graph with another kind of write.
TEST_F(LazyGraphFillTest, WritesBeforeTheFirstReadReachTheGraphOnce) {
  build();
  const std::vector<std::vector<std::string>> writeLists = {
      {"INSERT INTO g_nodes (id, node_label, tag) VALUES (7, 'p', 'open'), (0, 'p', 'open')",
       "INSERT INTO g_edges (source_id, dest_id, edge_label) VALUES (6, 7, 'k'), (0, 1, 'k'), (3, 7, 'k')",
       "INSERT INTO g_edges (source_id, dest_id, edge_label) VALUES (1, 99, 'k')"},
      {"DELETE FROM g_edges WHERE source_id = 1 AND dest_id = 2",
       "INSERT INTO g_edges (source_id, dest_id, edge_label) VALUES (1, 2, 'k')",
       "UPDATE g_nodes SET tag = 'secret' WHERE id = 4"},
      {"BEGIN", "INSERT INTO g_nodes (id, node_label, tag) VALUES (8, 'p', 'open')",
       "INSERT INTO g_edges (source_id, dest_id, edge_label) VALUES (5, 8, 'k')",
       "SELECT _node_id FROM GRAPH_TABLE(g MATCH (a) ALGORITHM bfs START 4)", "ROLLBACK",
       "BEGIN", "INSERT INTO g_edges (source_id, dest_id, edge_label) VALUES (10, 1, 'k')",
       "COMMIT"},
  };
  for (const auto& writes : writeLists) {
    SCOPED_TRACE(writes.front());
    TearDown();
    SetUp();
    build();
    expectSameRoads(writes);
  }
}

// A second context shares the first one's graphs: whichever reads or
// writes first fills the graph for both, and rows written by one before the
// other's first read are neither lost nor doubled.
TEST_F(LazyGraphFillTest, ASecondContextSharesTheFill) {
  build();
  auto roadOfTwo = [](const std::string& dir, bool eager) {
    ScriptDatabase db(dir);
    if (eager) db.ctx().graphs.fillAll();
    ExecutionContextPtr other = newExecutionContext(db.ctx().lsm);
    copyCatalog(*other, db.ctx());
    auto runOther = [&](const std::string& sql) {
      ExecResult r = executeQuery(other, parse(sql));
      return sql + " -> " + (r.success ? "ok" : r.message);
    };
    std::vector<std::string> out;
    out.push_back(runOther("INSERT INTO g_nodes (id, node_label, tag) VALUES (7, 'p', 'open')"));
    out.push_back(runOther("BEGIN"));
    out.push_back(runOther("INSERT INTO g_edges (source_id, dest_id, edge_label) VALUES (6, 7, 'k')"));
    for (auto& line : testing::answers(db, testing::statementList(kQueries))) out.push_back(line);
    out.push_back(runOther("COMMIT"));
    for (auto& line : testing::answers(db, testing::statementList(kQueries))) out.push_back(line);
    return out;
  };
  std::vector<std::string> lazy = roadOfTwo(lazyDir_, false);
  EXPECT_EQ(lazy, roadOfTwo(eagerDir_, true));
  // The other context's rows are in the first one's graph, once.
  EXPECT_EQ(std::count(lazy.begin(), lazy.end(), "  7\tp\topen"), 2);
  EXPECT_EQ(std::count(lazy.begin(), lazy.end(), "  7\tp\t3.0"), 2);
}

// Stored rows the graph cannot take (no node id, a damaged text, an edge to
// no node) are left out by the fill, as an open left them out.
TEST_F(LazyGraphFillTest, DamagedRowsAreLeftOutAsAnOpenLeftThem) {
  build([](ExecutionContext& ctx) {
    ctx.lsm->put("g_nodes.id=abc", "node_label=p,tag=open");
    ctx.lsm->put("g_nodes.id=11", "node_label=p,tag=open\\");
    ctx.lsm->put("g_nodes.nokey", "garbage");
    ctx.lsm->put("g_edges.x", "source_id=1,dest_id=77,edge_label=k");
    ctx.lsm->put("g_edges.y", "source_id=1,dest_id");
  });
  expectSameRoads();
}

// A row entered while the graph waits is kept even when the fill's reading
// of the store misses it (its row reaches the store later, or another
// context fills in between), is taken once when the fill reads it too, and
// comes after the stored rows.
TEST(PendingGraphFill, RowsEnteredWhileTheFillWaitsAreKeptOnceAfterTheStoredOnes) {
  GraphMap graphs;
  graphs.putPending("g", [](graph::Graph& g, const GraphMap::EnteredRow& entered) {
    for (uint64_t id : {1, 2})
      if (!entered("g_nodes.id=" + std::to_string(id))) graph::addNodeWithId(g, graph::NodeId{id}, "", {});
  });
  auto node = [](uint64_t id) {
    return [id](graph::Graph& g) { graph::addNodeWithId(g, graph::NodeId{id}, "", {}); };
  };
  graphs.enter("g", "g_nodes.id=3", node(3));  // the fill does not see this one
  graphs.enter("g", "g_nodes.id=2", node(2));  // the fill reads this row too
  ASSERT_TRUE(graphs.pending("g"));
  EXPECT_EQ(graph::nodeCount(*graphs.peek("g")), 0);
  auto g = graphs.get("g");
  EXPECT_FALSE(graphs.pending("g"));
  std::vector<uint64_t> order;
  for (const auto& n : g->nodeTable()) order.push_back(graph::toU64(n.id));
  EXPECT_EQ(order, (std::vector<uint64_t>{1, 3, 2}));
  graphs.enter("g", "g_nodes.id=4", node(4));  // a built graph takes it at once
  EXPECT_EQ(graph::nodeCount(*g), 4);
}

}  // namespace
}  // namespace velmora
