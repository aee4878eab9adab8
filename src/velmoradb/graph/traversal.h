// Read-only walks over a graph's outgoing edges: breadth-first and depth-first
// traversals with a depth limit, the unweighted shortest path and Dijkstra.
#pragma once

#include <cstdint>
#include <vector>

#include "velmoradb/graph/graph.h"
#include "velmoradb/graph/ids.h"

namespace velmora::graph {

// Each call takes the graph's lock for its whole run (the caller must not hold
// it), follows outgoing edges in the order they were added whatever their
// labels, raises nothing, and treats an id that is not a node of the graph as a
// node without edges.
//
// Nodes by node-table position that a walk must not enter, for a reader who
// may not see them: a nonzero entry closes the node at that position, and
// positions beyond the mask are closed too. bfs, dfs and shortestPath given a
// mask walk as if the closed nodes and their edges were not in the graph,
// except that a closed start (or source or target) gives an empty list.
using NodeMask = std::vector<char>;

// Graph traversal plans pick them by the lower-cased algorithm name: "bfs",
// "dfs", "shortestpath"/"shortest_path" and "dijkstra". Without a start node,
// bfs and dfs start at the first node of nodeTable(); the shortest path and
// Dijkstra yield no rows instead.

// Nodes in breadth-first order, each once at its smallest depth, the start
// first. A node at depth >= maxDepth is listed but not expanded; a negative
// maxDepth means no limit.
std::vector<NodeId> bfs(Graph& graph, NodeId start, int64_t maxDepth, const NodeMask* closed = nullptr);

// Nodes in depth-first order from a stack: a node is marked when it is taken
// from the stack, and its out-neighbors are pushed in list order, so the last
// edge is followed first. A node's depth is that of the stack entry it was
// first taken through, which may exceed its distance from the start, so with a
// limit dfs can list fewer nodes than bfs.
std::vector<NodeId> dfs(Graph& graph, NodeId start, int64_t maxDepth, const NodeMask* closed = nullptr);

// A path with the fewest edges from source to target, both included, following
// the first-discovered parent; weights are ignored. [source] when source equals
// target (node or not); empty when the target cannot be reached.
std::vector<NodeId> shortestPath(Graph& graph, NodeId source, NodeId target, const NodeMask* closed = nullptr);

// Best distances by edge weight to every node reached, the source at 0.0.
// Enumerated in order of first discovery. The next node settled is the
// unsettled one of least distance, ties going to the one discovered first;
// negative weights are taken as they are (a settled node may still get a lower
// distance but is never expanded again), and a node only reached at +infinity
// keeps that distance and is not expanded.
NodeMap<double> dijkstra(Graph& graph, NodeId source);

}  // namespace velmora::graph
