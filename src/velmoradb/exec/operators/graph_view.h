// The graph as the current user may read it: reading a graph is reading its
// mirror tables, so a restricted user sees only the nodes whose rows the
// nodes table's policies let through, and only the edges between them.
#pragma once

#include <memory>
#include <string>

#include "velmoradb/exec/context.h"
#include "velmoradb/graph/graph.h"

namespace velmora {

// The graph registered under `name` as the current user may read it:
// - null when no graph has that name, or when a restricted user (a current
//   user who is no superuser) lacks the read grant on either mirror table;
// - the registered graph itself when nothing is hidden (no current user, a
//   superuser, or every node row passes the nodes table's SELECT policies);
// - otherwise a private copy holding the readable nodes (in the graph's node
//   order) and the edges whose two ends are readable (in edge order), so a
//   traversal never walks through a node the user cannot see.
// Node rows are read from the store with the open transaction's own writes;
// a WITH result named like the nodes table never stands in for them. Errors
// of policy expressions propagate. The graph's lock is not held while
// policies are evaluated, so a policy may itself read the graph.
std::shared_ptr<graph::Graph> readableGraph(const ExecutionContextPtr& ctx, const std::string& name);

// Hides the enclosing query's outer row and plan for the scope's lifetime, so
// that what runs inside (a policy over the nodes table, the statement cypher
// runs) sees its own columns only, never those of the row being evaluated.
class OuterQueryHidden {
 public:
  explicit OuterQueryHidden(ExecutionContext& ctx);
  ~OuterQueryHidden();
  OuterQueryHidden(const OuterQueryHidden&) = delete;
  OuterQueryHidden& operator=(const OuterQueryHidden&) = delete;

 private:
  ExecutionContext& ctx_;
  TextRow savedRow_;
  std::shared_ptr<IRPlan> savedPlan_;
};

// True when the current user reads every graph whole: no current user, or a
// superuser.
bool readsWholeGraphs(const ExecutionContext& ctx);

}  // namespace velmora
