/*
 * Checks which graph names are accepted and the exact SQL text built from them. Mirror table names
 * are the graph name plus a suffix and stand unquoted in the CREATE and DROP statements. The
 * statement builders and the Cypher translation must therefore throw on a bad name themselves,
 * without relying on the caller to have checked it.
 */
#include "velmoradb/graph/names.h"

#include <gtest/gtest.h>

#include "velmoradb/core/errors.h"
#include "velmoradb/graph/cypher.h"

namespace velmora::graph {
namespace {

TEST(GraphNames, OnlyPlainIdentifiersReachStatementText) {
  for (const char* ok : {"g", "_", "social", "Graph_2", "_x9"}) {
    EXPECT_TRUE(isPlainIdentifier(ok)) << ok;
    EXPECT_NO_THROW(checkGraphName(ok)) << ok;
  }
  // The last entry spells a letter outside ASCII as two UTF-8 bytes, so such letters are refused
  // too.
  for (const char* bad :
       {"", "9g", "a b", "g;DROP TABLE users", "g--", "x(", "\"g\"", "g.h", "gr\xc3\xa4ph"}) {
    EXPECT_FALSE(isPlainIdentifier(bad)) << bad;
    EXPECT_THROW(checkGraphName(bad), ValueError) << bad;
    EXPECT_THROW(createMirrorNodesTableSql(bad), ValueError) << bad;
    EXPECT_THROW(dropMirrorEdgesTableSql(bad), ValueError) << bad;
    EXPECT_THROW(cypherToSql("MATCH (n) RETURN n", bad), ValueError) << bad;
  }
  try {
    checkGraphName("a;b");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Invalid graph name: 'a;b'");
  }
}

TEST(GraphNames, MirrorTableStatements) {
  EXPECT_EQ(mirrorNodesTable("social"), "social_nodes");
  EXPECT_EQ(mirrorEdgesTable("social"), "social_edges");
  EXPECT_EQ(createMirrorNodesTableSql("social"),
            "CREATE TABLE social_nodes (id INTEGER PRIMARY KEY, node_label TEXT, properties TEXT)");
  // The key includes the label, so two nodes can have several edges in this table only when their
  // labels differ.
  EXPECT_EQ(createMirrorEdgesTableSql("social"),
            "CREATE TABLE social_edges (source_id INTEGER, dest_id INTEGER, edge_label TEXT, "
            "weight REAL, PRIMARY KEY (source_id, dest_id, edge_label))");
  EXPECT_EQ(dropMirrorNodesTableSql("social"), "DROP TABLE social_nodes");
  EXPECT_EQ(dropMirrorEdgesTableSql("social"), "DROP TABLE social_edges");
}

}  // namespace
}  // namespace velmora::graph
