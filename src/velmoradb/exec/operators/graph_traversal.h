// Graph traversal plans: a SELECT over GRAPH_TABLE runs one graph algorithm
// (bfs, dfs, PageRank, shortest path, Dijkstra, Louvain, or the plain node
// listing) and yields one row of text values per node.
#pragma once

#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// The rows of an irpkGraphTraversal plan. A graph that is not registered, or
// has no nodes, gives no rows. Reading a graph is reading its mirror tables:
// with a current user set, the read grant on both tables is needed (else no
// rows), and only nodes whose stored row passes the nodes table's SELECT
// policies are returned. Errors of policy expressions propagate.
std::vector<ValueRow> execGraphTraversalNode(const ExecutionContextPtr& ctx, const IRPlan& plan);

}  // namespace velmora
