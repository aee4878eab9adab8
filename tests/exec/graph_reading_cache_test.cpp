// A restricted user's graph reads keep the readable node set from statement
// to statement: every answer must be the one a fresh reading gives, across
// each change that can alter what the user may see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_fixture.h"
#include "velmoradb/exec/operators/graph_view.h"
#include "velmoradb/exec/rows/row_values.h"

namespace velmora::testing {
namespace {

// Checks that a restricted user's graph reads stay right when the context reuses what it worked
// out earlier. The fixture builds a small graph with one node hidden by a policy and two users who
// may read it. One test walks a list of changes and compares each probe's answer with the answer
// after ctx_->graphReadings is reset; the other calls readGraph directly and checks when the set
// behind closed() is shared. Both switch ctx_->currentUser between the owner (empty name) and a
// reader, so changes and reads share one context and one transaction.
class GraphReadingCacheTest : public DatabaseTest {
 protected:
  GraphReadingCacheTest() : DatabaseTest("graph_reading_cache") {}

  void SetUp() override {
    DatabaseTest::SetUp();
    // Node 2 is the only secret one, and it sits on the short way 1-2-3 and on the only edge to 6.
    // With it hidden, the way from 1 to 3 is 1-4-5-3 and 6 cannot be reached from 1, so a wrong
    // node set shows in the answers.
    for (const char* sql : {
             "CREATE GRAPH g",
             "INSERT INTO g_nodes (id, node_label, tag) VALUES (1, 'p', 'open'), (2, 'p', "
             "'secret'), "
             "(3, 'p', 'open'), (4, 'p', 'open'), (5, 'p', 'open'), (6, 'p', 'open')",
             "INSERT INTO g_edges (source_id, dest_id, edge_label) VALUES (1, 2, 'k'), (2, 3, "
             "'k'), (2, 6, 'k'), "
             "(1, 4, 'k'), (4, 5, 'k'), (5, 3, 'k')",
             "CREATE TABLE allowed (id INT PRIMARY KEY)",
             "INSERT INTO allowed (id) VALUES (1), (3), (4)",
             "CREATE USER ann WITH PASSWORD 'pw-ann'",
             "CREATE USER bob WITH PASSWORD 'pw-bob'",
             "CREATE POLICY open_only ON g_nodes FOR SELECT USING (tag = 'open')",
             "GRANT SELECT ON g_nodes TO ann",
             "GRANT SELECT ON g_edges TO ann",
             "GRANT SELECT ON g_nodes TO bob",
             "GRANT SELECT ON g_edges TO bob",
             "GRANT SELECT ON allowed TO ann",
         })
      ASSERT_TRUE(run(sql).success) << sql;
  }

  // The answer's rows as tab-separated texts, for comparison.
  std::vector<std::string> answer(const std::string& sql) {
    ExecResult r = run(sql);
    // The status comes first, so a refused read is compared by its message and never equals an
    // empty result.
    std::vector<std::string> out{r.success ? "ok" : "error: " + r.message};
    for (const ValueRow& row : r.rows) {
      std::string line;
      // Going by r.columns fixes the order of the cells; a column absent from the row gives "?"
      // instead of failing.
      for (const std::string& col : r.columns) {
        auto v = row.find(col);
        line += (v == row.end() ? std::string("?") : valueToString(v->second)) + "\t";
      }
      out.push_back(line);
    }
    return out;
  }
};

// These cover walks from a visible and from a hidden start, a path that must go round node 2,
// ranks over the whole graph, and the scalar built-ins.
const char* const kProbes[] = {
    "SELECT _node_id FROM GRAPH_TABLE(g MATCH (a) ALGORITHM bfs START 1)",
    "SELECT _node_id FROM GRAPH_TABLE(g MATCH (a) ALGORITHM shortest_path START 1 END 3)",
    "SELECT _node_id FROM GRAPH_TABLE(g MATCH (a) ALGORITHM bfs START 2 MAXDEPTH 2)",
    "SELECT _node_id, _rank FROM GRAPH_TABLE(g MATCH (a) ALGORITHM pagerank) ORDER BY _node_id",
    "SELECT similarity_nodes('g'), cypher('MATCH (a) RETURN id')",
};

// Each step changes something as the owner (or as the reader when `as` names
// one), then every probe is read by `reader` twice: through what the
// context kept, and afresh with nothing kept. The answers must agree.
TEST_F(GraphReadingCacheTest, KeptReadingsAnswerAsFreshOnesAcrossChanges) {
  struct Step {
    const char* what;
    const char* sql;  // null: no change
    const char* reader;
  };
  // The order matters, as each step builds on the state left before it: BEGIN stays open over the
  // following steps until its ROLLBACK or COMMIT, and the committed update leaves node 1 hidden
  // for the rest.
  const Step steps[] = {
      {"first read", nullptr, "ann"},
      {"read again unchanged", nullptr, "ann"},
      {"new readable node and edge",
       "INSERT INTO g_nodes (id, node_label, tag) VALUES (7, 'p', 'open')", "ann"},
      {"edge to it", "INSERT INTO g_edges (source_id, dest_id, edge_label) VALUES (3, 7, 'k')",
       "ann"},
      {"node row hidden by update", "UPDATE g_nodes SET tag = 'secret' WHERE id = 4", "ann"},
      {"node row shown by update", "UPDATE g_nodes SET tag = 'open' WHERE id = 4", "ann"},
      {"node row deleted", "DELETE FROM g_nodes WHERE id = 5", "ann"},
      {"second policy", "CREATE POLICY no_three ON g_nodes FOR SELECT USING (id <> 3)", "ann"},
      {"second policy dropped", "DROP POLICY no_three ON g_nodes", "ann"},
      {"policy for another command", "CREATE POLICY del_one ON g_nodes FOR DELETE USING (id = 1)",
       "ann"},
      {"read grant revoked", "REVOKE SELECT ON g_nodes FROM ann", "ann"},
      {"read grant given back", "GRANT SELECT ON g_nodes TO ann", "ann"},
      {"row-level security on", "ALTER TABLE g_nodes ENABLE ROW LEVEL SECURITY", "ann"},
      {"row-level security off", "ALTER TABLE g_nodes DISABLE ROW LEVEL SECURITY", "ann"},
      {"another user", nullptr, "bob"},
      {"no grant for that user", "REVOKE SELECT ON g_edges FROM bob", "bob"},
      {"back to the first user", nullptr, "ann"},
      {"transaction begins", "BEGIN", "ann"},
      {"node shown inside it", "UPDATE g_nodes SET tag = 'open' WHERE id = 2", "ann"},
      {"rolled back", "ROLLBACK", "ann"},
      {"transaction again", "BEGIN", "ann"},
      {"node hidden inside it", "UPDATE g_nodes SET tag = 'secret' WHERE id = 1", "ann"},
      {"committed", "COMMIT", "ann"},
      {"policy reading another table",
       "CREATE POLICY listed ON g_nodes FOR SELECT USING (id IN (SELECT id FROM allowed))", "ann"},
      {"that table changes", "INSERT INTO allowed (id) VALUES (6)", "ann"},
      {"that table changes in a transaction", "BEGIN", "ann"},
      {"row of it deleted", "DELETE FROM allowed WHERE id = 3", "ann"},
      {"and rolled back", "ROLLBACK", "ann"},
      {"graph dropped and made again", "DROP GRAPH g", "ann"},
      {"refilled", "CREATE GRAPH g", "ann"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The previous step left a reader's name here; the change must run as the owner.
    ctx_->currentUser.clear();
    if (step.sql) {
      ExecResult r = run(step.sql);
      ASSERT_TRUE(r.success) << step.sql << ": " << r.message;
    }
    ctx_->currentUser = step.reader;
    for (const char* probe : kProbes) {
      SCOPED_TRACE(probe);
      // For a step's first probe, anything still kept dates from before the change, so this is
      // where a stale reading would show.
      std::vector<std::string> kept = answer(probe);
      // Dropping what is kept forces the second answer to be worked out anew; whatever that run
      // keeps is what the next probe starts with.
      ctx_->graphReadings.reset();
      EXPECT_EQ(kept, answer(probe));
    }
  }
}

// The reading is reused while nothing changed, worked out again after a
// write, and never kept for a policy that runs a subquery.
TEST_F(GraphReadingCacheTest, ReadingIsKeptOnlyWhileItsBasisHolds) {
  ctx_->currentUser = "ann";
  auto first = readGraph(ctx_, "g");
  ASSERT_TRUE(first && first->closed());
  // Six nodes less the secret node 2.
  EXPECT_EQ(first->openNodes(), 5u);
  auto again = readGraph(ctx_, "g");
  // This compares the sets' identity, not their contents, so it holds only if the second read
  // reused the first one's set.
  EXPECT_EQ(again->closed(), first->closed());
  EXPECT_EQ(again->part(), first->part());

  ctx_->currentUser.clear();
  ASSERT_TRUE(run("UPDATE g_nodes SET tag = 'open' WHERE id = 2").success);
  ctx_->currentUser = "ann";
  auto afterWrite = readGraph(ctx_, "g");
  // Node 2 was the only hidden node; with nothing left to hide there is no closed set at all, and
  // all six nodes are open.
  EXPECT_EQ(afterWrite->closed(), nullptr);
  EXPECT_EQ(afterWrite->openNodes(), 6u);

  ctx_->currentUser.clear();
  ASSERT_TRUE(
      run("CREATE POLICY listed ON g_nodes FOR SELECT USING (id IN (SELECT id FROM allowed))")
          .success);
  ctx_->currentUser = "ann";
  auto listed = readGraph(ctx_, "g");
  ASSERT_TRUE(listed && listed->closed());
  // All six nodes are tagged open by now, but only 1, 3 and 4 are in allowed; the count of 3 shows
  // that a node must pass both policies.
  EXPECT_EQ(listed->openNodes(), 3u);
  // Nothing changed between the two reads, so only a reading worked out again gives a different
  // set. A kept one could go stale unnoticed, since the policy also depends on the rows of
  // allowed.
  EXPECT_NE(readGraph(ctx_, "g")->closed(), listed->closed());
}

}  // namespace
}  // namespace velmora::testing
