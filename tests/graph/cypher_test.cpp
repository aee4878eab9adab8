/*
 * Pins the exact SQL text that cypherToSql returns for graph pattern queries. A table of pairs
 * covers texts that begin with MATCH, in either letter case and after leading blanks, and two
 * shorter tests cover texts handed back as they came and a graph name chosen by the caller. Whole
 * strings are compared and no SQL is run, so a change in spacing or clause order alone fails a
 * row.
 */
#include "velmoradb/graph/cypher.h"

#include <gtest/gtest.h>

namespace velmora::graph {
namespace {

// The RETURN list is used twice, as the SELECT list and inside COLUMNS; with "*" or no RETURN the
// result is SELECT * with empty COLUMNS. In the first row "p.age > 30" moves from before RETURN to
// after the GRAPH_TABLE call, ahead of ORDER BY and LIMIT.
TEST(Cypher, RewritesMatchQueries) {
  struct Case {
    const char* cypher;
    const char* sql;
  };
  // No row passes a graph name, so each expected text carries the default, g.
  const Case cases[] = {
      {"MATCH (p:Person)-[k:KNOWS]->(f:Person) WHERE p.age > 30 RETURN p.name, f.name "
       "ORDER BY p.name LIMIT 5",
       "SELECT p.name, f.name FROM GRAPH_TABLE(g MATCH (p)-[k]->(f) COLUMNS (p.name, f.name)) "
       "WHERE p.age > 30 ORDER BY p.name LIMIT 5"},
      {"match (n) return n", "SELECT n FROM GRAPH_TABLE(g MATCH (n) COLUMNS (n))"},
      {"  \tMATCH (n) RETURN *\n", "SELECT * FROM GRAPH_TABLE(g MATCH (n) COLUMNS ())"},
      {"MATCH (n)", "SELECT * FROM GRAPH_TABLE(g MATCH (n) COLUMNS ())"},
      {"MATCH (a)--(b) RETURN a", "SELECT a FROM GRAPH_TABLE(g MATCH (a)-(b) COLUMNS (a))"},
      {"MATCH (a)<-[r]-(b) RETURN a",
       "SELECT a FROM GRAPH_TABLE(g MATCH (a)-[r]->(b) COLUMNS (a))"},
      {"MATCH (n) RETURN n LIMIT 10 OFFSET 5",
       "SELECT n FROM GRAPH_TABLE(g MATCH (n) COLUMNS (n)) LIMIT 10"},
      {"MATCH (n) RETURN n ORDERBY n.x",
       "SELECT n FROM GRAPH_TABLE(g MATCH (n) COLUMNS (n)) ORDER BY BY n.x"},
      {"MATCH (n) RETURN n order x",
       "SELECT n FROM GRAPH_TABLE(g MATCH (n) COLUMNS (n)) ORDER BY x"},
      // A label holding a keyword cuts the pattern; ORDER takes the rest.
      {"MATCH (o:Orders) RETURN o",
       "SELECT o FROM GRAPH_TABLE(g MATCH (o) COLUMNS (o)) ORDER BY s) RETURN o"},
      // WHERE after RETURN stays in the RETURN clause.
      {"MATCH (n) RETURN n WHERE n.x = 1",
       "SELECT n WHERE n.x = 1 FROM GRAPH_TABLE(g MATCH (n) COLUMNS (n WHERE n.x = 1))"},
      {"MATCH (n) RETURN a,,b", "SELECT a, , b FROM GRAPH_TABLE(g MATCH (n) COLUMNS (a, , b))"},
      {"MATCH (n) RETURN n ORDER", "SELECT n FROM GRAPH_TABLE(g MATCH (n) COLUMNS (n))"},
      {"MATCH (n) RETURN n LIMIT", "SELECT n FROM GRAPH_TABLE(g MATCH (n) COLUMNS (n))"},
      {"MATCH (n) RETURN n RETURN",
       "SELECT n RETURN FROM GRAPH_TABLE(g MATCH (n) COLUMNS (n RETURN))"},
      // Names lose their blanks; property maps, types and arrows are dropped;
      // relation k always follows node k; unnamed parts give empty names.
      {"MATCH ( a :A {x: 1})-[ r1 :T*1..2]->(b)-[:U]->(:C) RETURN a",
       "SELECT a FROM GRAPH_TABLE(g MATCH (a)-[r1]->(b)-[]->() COLUMNS (a))"},
      {"MATCH (a)-[r]->(b)-[s]->",
       "SELECT * FROM GRAPH_TABLE(g MATCH (a)-[r]->(b)-[s]-> COLUMNS ())"},
      {"MATCH [r]", "SELECT * FROM GRAPH_TABLE(g MATCH  COLUMNS ())"},
      {"MATCH (a", "SELECT * FROM GRAPH_TABLE(g MATCH (a) COLUMNS ())"},
      {"MATCH", "SELECT * FROM GRAPH_TABLE(g MATCH  COLUMNS ())"},
      // Keywords are found inside words, quotes too; one right after MATCH does not count.
      {"MATCH (n) WHERE n.s = 'LIMIT 3' RETURN n",
       "SELECT n FROM GRAPH_TABLE(g MATCH (n) COLUMNS (n)) WHERE n.s = ' LIMIT 3'"},
      {"MATCHWHERE (n) RETURN n", "SELECT n FROM GRAPH_TABLE(g MATCH (n) COLUMNS (n))"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the printed query tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(cypherToSql(c.cypher), c.sql) << c.cypher;
}

// MATCH must come first, after blanks at most: "RETURN 1 MATCH" holds the word too late and is not
// rewritten. Outer blanks must survive, so "  SELECT 1  " keeps both pairs of spaces.
TEST(Cypher, OtherTextPassesThroughUnchanged) {
  for (const char* text : {"SELECT 1", "  SELECT 1  ", "", "   ", "MATC (n)", "RETURN 1 MATCH"}) {
    EXPECT_EQ(cypherToSql(text), text);
  }
}

// The second argument takes the place of g and changes nothing else in the SQL.
TEST(Cypher, NamesTheGivenGraph) {
  EXPECT_EQ(cypherToSql("MATCH (n) RETURN n", "social"),
            "SELECT n FROM GRAPH_TABLE(social MATCH (n) COLUMNS (n))");
}

}  // namespace
}  // namespace velmora::graph
