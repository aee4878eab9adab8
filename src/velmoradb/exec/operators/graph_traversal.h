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
// a restricted user needs the read grant on both tables (else no rows) and
// runs the algorithm over the nodes whose stored rows pass the nodes table's
// SELECT policies only (readGraph: the walks keep out of hidden nodes by a
// mask, the other algorithms run over a copy of the readable part), so no
// path or rank goes through a node it cannot see, and gets no row for an id
// that is no node it can read. Errors of policy expressions propagate.
std::vector<ValueRow> execGraphTraversalNode(const ExecutionContextPtr& ctx, const IRPlan& plan);

}  // namespace velmora
