// The readable part of a graph for a restricted user.
#include "velmoradb/exec/operators/graph_view.h"

#include <mutex>
#include <optional>
#include <unordered_set>

#include "velmoradb/exec/row_values.h"
#include "velmoradb/exec/table_scan.h"
#include "velmoradb/graph/names.h"

namespace velmora {

namespace {

// The ids of the node rows the current user may read: the table scan with
// its read grant and policies (lowered once for the scan) over the stored
// rows and the open transaction's own writes. A WITH result named like the
// nodes table must not stand in for the stored rows, so it is set aside for
// the scan, as is the outer row of an enclosing query.
std::unordered_set<uint64_t> readableNodeIds(const ExecutionContextPtr& ctx, const std::string& nodesTable) {
  std::unordered_set<uint64_t> ids;
  OuterQueryHidden outer(*ctx);
  std::optional<std::vector<ValueRow>> shadow;
  if (auto cte = ctx->cteResults.find(nodesTable); cte != ctx->cteResults.end()) {
    shadow = std::move(cte->second);
    ctx->cteResults.erase(cte);
  }
  auto restore = [&] {
    if (shadow) ctx->cteResults[nodesTable] = std::move(*shadow);
  };
  try {
    scanTableRows(ctx, nodesTable, [&](ValueRow&& row) {
      auto id = row.find("id");
      if (id != row.end())
        if (auto n = graph::parseNodeId(valueToString(id->second))) ids.insert(graph::toU64(*n));
      return true;
    });
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return ids;
}

// A copy of the readable nodes and of the edges between them, in the
// original orders, so every algorithm walks the copy as it would walk the
// original with the hidden nodes taken out. Null when nothing is hidden.
std::shared_ptr<graph::Graph> readablePart(graph::Graph& g, const std::unordered_set<uint64_t>& ids) {
  std::lock_guard<std::mutex> hold(g.lock());
  size_t kept = 0;
  for (const auto& node : g.nodeTable()) kept += ids.count(graph::toU64(node.id));
  if (kept == g.nodeCountUnlocked()) return nullptr;
  auto part = graph::newGraph();
  for (const auto& node : g.nodeTable()) {
    if (ids.count(graph::toU64(node.id))) graph::addNodeWithId(*part, node.id, node.label, node.properties);
  }
  for (uint64_t k = 1; k < graph::toU64(g.nextEdgeId()); ++k) {
    const graph::GraphEdge* e = g.findEdge(graph::EdgeId{k});
    if (!e || !ids.count(graph::toU64(e->src)) || !ids.count(graph::toU64(e->dst))) continue;
    graph::addEdgeWithId(*part, e->src, e->dst, e->label, e->weight);
  }
  return part;
}

}  // namespace

std::shared_ptr<graph::Graph> readableGraph(const ExecutionContextPtr& ctx, const std::string& name) {
  auto found = ctx->graphs.find(name);
  if (found == ctx->graphs.end() || !found->second) return nullptr;
  std::shared_ptr<graph::Graph> g = found->second;
  if (readsWholeGraphs(*ctx)) return g;
  if (!graph::isPlainIdentifier(name)) return nullptr;
  const std::string nodes = graph::mirrorNodesTable(name);
  if (!hasReadGrant(ctx, nodes) || !hasReadGrant(ctx, graph::mirrorEdgesTable(name))) return nullptr;
  // Policies are evaluated before the graph's lock is taken.
  std::unordered_set<uint64_t> ids = readableNodeIds(ctx, nodes);
  auto part = readablePart(*g, ids);
  return part ? part : g;
}

OuterQueryHidden::OuterQueryHidden(ExecutionContext& ctx) : ctx_(ctx) {
  savedRow_.swap(ctx_.outerRow);
  savedPlan_.swap(ctx_.outerPlan);
}

OuterQueryHidden::~OuterQueryHidden() {
  ctx_.outerRow.swap(savedRow_);
  ctx_.outerPlan.swap(savedPlan_);
}

bool readsWholeGraphs(const ExecutionContext& ctx) {
  if (ctx.currentUser.empty()) return true;
  auto it = ctx.users.find(ctx.currentUser);
  return it != ctx.users.end() && it->second.superuser;
}

}  // namespace velmora
