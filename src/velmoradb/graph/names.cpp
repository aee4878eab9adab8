// Graph name check and mirror-table statement texts.
#include "velmoradb/graph/names.h"

#include "velmoradb/core/errors.h"

namespace velmora::graph {

namespace {

// Builds the create and drop statements for a graph's two mirror tables. Each statement gets its
// table name from mirrorNodesTable or mirrorEdgesTable, which run checkGraphName before joining
// any text, so an invalid name throws ValueError and yields no statement. Sharing these helpers
// keeps create and drop on the same table names.
bool isIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isIdentPart(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }

}  // namespace

bool isPlainIdentifier(std::string_view name) {
  // The empty test has to come before front(). "g1" passes, while "1g" and "my-graph" fail.
  if (name.empty() || !isIdentStart(name.front())) return false;
  for (char c : name) {
    if (!isIdentPart(c)) return false;
  }
  return true;
}

void checkGraphName(std::string_view name) {
  if (!isPlainIdentifier(name)) {
    throw ValueError("Invalid graph name: '" + std::string(name) + "'");
  }
}

std::string mirrorNodesTable(std::string_view graphName) {
  checkGraphName(graphName);
  // Graph "g" gets "g_nodes"; the suffix keeps the name a plain identifier.
  return std::string(graphName) + "_nodes";
}

std::string mirrorEdgesTable(std::string_view graphName) {
  checkGraphName(graphName);
  return std::string(graphName) + "_edges";
}

std::string createMirrorNodesTableSql(std::string_view graphName) {
  return "CREATE TABLE " + mirrorNodesTable(graphName) +
         " (id INTEGER PRIMARY KEY, node_label TEXT, properties TEXT)";
}

std::string createMirrorEdgesTableSql(std::string_view graphName) {
  // The key admits one row per source, target and label, so differently labelled edges between two
  // nodes can coexist.
  return "CREATE TABLE " + mirrorEdgesTable(graphName) +
         " (source_id INTEGER, dest_id INTEGER, edge_label TEXT, weight REAL,"
         " PRIMARY KEY (source_id, dest_id, edge_label))";
}

std::string dropMirrorNodesTableSql(std::string_view graphName) {
  return "DROP TABLE " + mirrorNodesTable(graphName);
}

std::string dropMirrorEdgesTableSql(std::string_view graphName) {
  return "DROP TABLE " + mirrorEdgesTable(graphName);
}

}  // namespace velmora::graph
