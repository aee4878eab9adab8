// Graph names and the statement texts built from them: the check that keeps a
// name from changing the statement it is pasted into, and the texts of the
// mirror tables that CREATE GRAPH and DROP GRAPH run.
#pragma once

#include <string>
#include <string_view>

namespace velmora::graph {

// True for [A-Za-z_][A-Za-z0-9_]*.
bool isPlainIdentifier(std::string_view name);

// Raises ValueError "Invalid graph name: '<name>'" unless name is a plain
// identifier. Every graph name that reaches generated statement text passes
// through here first.
void checkGraphName(std::string_view name);

// The mirror tables of graph g: "g_nodes" feeds nodes, "g_edges" feeds edges.
// Each checks the name first.
std::string mirrorNodesTable(std::string_view graphName);
std::string mirrorEdgesTable(std::string_view graphName);

// The statements CREATE GRAPH runs, in this order (it undoes the graph when
// either fails), and the two DROP GRAPH runs. Each checks the name first.
// Edge rows are keyed by source, destination and label together, so every
// edge from one node is its own row.
std::string createMirrorNodesTableSql(std::string_view graphName);
std::string createMirrorEdgesTableSql(std::string_view graphName);
std::string dropMirrorNodesTableSql(std::string_view graphName);
std::string dropMirrorEdgesTableSql(std::string_view graphName);

}  // namespace velmora::graph
