// The graph as the current user may read it: reading a graph is reading its
// mirror tables, so a restricted user sees only the nodes whose rows the
// nodes table's policies let through, and only the edges between them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "velmoradb/exec/context.h"
#include "velmoradb/graph/graph.h"
#include "velmoradb/graph/traversal.h"

namespace velmora {

// What the current user may read of one registered graph: the graph itself
// and, when some of its nodes are hidden, the mask of their positions. The
// walks (bfs, dfs, shortest path) take the mask; every other algorithm runs
// over part(), so no path, rank, score or embedding goes through a node the
// user cannot see.
class GraphReading {
 public:
  GraphReading(std::shared_ptr<graph::Graph> whole, std::shared_ptr<const graph::NodeMask> closed, size_t open);

  const std::shared_ptr<graph::Graph>& whole() const { return whole_; }
  // Null when nothing is hidden.
  const graph::NodeMask* closed() const { return closed_.get(); }
  // The number of nodes the user may read.
  size_t openNodes() const { return open_; }
  // Whether id is a node the user may read (takes the graph's lock).
  bool readable(graph::NodeId id) const;
  // The first node the user may read in node order, if any (takes the lock).
  std::optional<graph::NodeId> firstNode() const;
  // The graph itself when nothing is hidden, else a copy holding the
  // readable nodes (in node order) and the edges whose two ends are readable
  // (in edge order), made on first use by any copy of this reading.
  std::shared_ptr<graph::Graph> part() const;

 private:
  std::shared_ptr<graph::Graph> whole_;
  std::shared_ptr<const graph::NodeMask> closed_;
  size_t open_;
  std::shared_ptr<std::shared_ptr<graph::Graph>> part_;
};

// The reading of the graph registered under `name`; nothing when no graph
// has that name, or when a restricted user (a current user who is no
// superuser) lacks the read grant on either mirror table. No current user
// and a superuser read the whole graph. Node rows are read by the table scan
// (the stored rows with the open transaction's own writes; a WITH result
// named like the nodes table never stands in for them); errors of policy
// expressions propagate. The graph's lock is not held while policies are
// evaluated, so a policy may itself read the graph.
// The reading is kept in the context and given again while the store took
// no write, the open transaction holds no write of a node row, and the user,
// the graph's size and the nodes table's policies are the same. Only
// policies whose USING conditions read nothing but the row are kept so: a
// condition with a function call or a subquery is worked out anew for every
// read.
std::optional<GraphReading> readGraph(const ExecutionContextPtr& ctx, const std::string& name);

// readGraph's part(), or null.
std::shared_ptr<graph::Graph> readableGraph(const ExecutionContextPtr& ctx, const std::string& name);

// True when the current user reads every graph whole: no current user, or a
// superuser.
bool readsWholeGraphs(const ExecutionContext& ctx);

}  // namespace velmora
