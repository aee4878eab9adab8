// The readable part of a graph for a restricted user.
#include "velmoradb/exec/operators/graph_view.h"

#include <mutex>
#include <optional>
#include <unordered_set>

#include "velmoradb/exec/caller_state.h"
#include "velmoradb/exec/row_values.h"
#include "velmoradb/exec/table_scan.h"
#include "velmoradb/graph/names.h"

namespace velmora {

namespace {

// The ids of the node rows the current user may read: the table scan with
// its read grant and policies (lowered once for the scan) over the stored
// rows and the open transaction's own writes. The statement's WITH results
// (one named like the nodes table must not stand in for the stored rows),
// its bound views and the outer row of an enclosing query are set aside.
std::unordered_set<uint64_t> readableNodeIds(const ExecutionContextPtr& ctx, const std::string& nodesTable) {
  std::unordered_set<uint64_t> ids;
  CallerStateHidden hidden(*ctx);
  scanTableRows(ctx, nodesTable, [&](ValueRow&& row) {
    auto id = row.find("id");
    if (id != row.end())
      if (auto n = graph::parseNodeId(valueToString(id->second))) ids.insert(graph::toU64(*n));
    return true;
  });
  return ids;
}

// A copy of the nodes at open positions and of the edges between them, in
// the original orders, so every algorithm walks the copy as it would walk the
// original with the hidden nodes taken out.
std::shared_ptr<graph::Graph> openPart(graph::Graph& g, const graph::NodeMask& closed) {
  std::lock_guard<std::mutex> hold(g.lock());
  auto isOpen = [&](graph::NodeId id) {
    auto pos = g.nodePosition(id);
    return pos && *pos < closed.size() && !closed[*pos];
  };
  auto part = graph::newGraph();
  for (size_t p = 0; p < g.nodeCountUnlocked() && p < closed.size(); ++p) {
    const graph::GraphNode& node = g.nodeTable()[p];
    if (!closed[p]) graph::addNodeWithId(*part, node.id, node.label, node.properties);
  }
  for (uint64_t k = 1; k < graph::toU64(g.nextEdgeId()); ++k) {
    const graph::GraphEdge* e = g.findEdge(graph::EdgeId{k});
    if (e && isOpen(e->src) && isOpen(e->dst)) graph::addEdgeWithId(*part, e->src, e->dst, e->label, e->weight);
  }
  return part;
}

}  // namespace

GraphReading::GraphReading(std::shared_ptr<graph::Graph> whole, std::shared_ptr<const graph::NodeMask> closed,
                           size_t open)
    : whole_(std::move(whole)), closed_(std::move(closed)), open_(open) {}

bool GraphReading::readable(graph::NodeId id) const {
  std::lock_guard<std::mutex> hold(whole_->lock());
  auto pos = whole_->nodePosition(id);
  return pos && (!closed_ || (*pos < closed_->size() && !(*closed_)[*pos]));
}

std::optional<graph::NodeId> GraphReading::firstNode() const {
  std::lock_guard<std::mutex> hold(whole_->lock());
  const auto& nodes = whole_->nodeTable();
  for (size_t p = 0; p < nodes.size(); ++p)
    if (!closed_ || (p < closed_->size() && !(*closed_)[p])) return nodes[p].id;
  return std::nullopt;
}

std::shared_ptr<graph::Graph> GraphReading::part() const {
  if (!closed_) return whole_;
  if (!part_) part_ = openPart(*whole_, *closed_);
  return part_;
}

std::optional<GraphReading> readGraph(const ExecutionContextPtr& ctx, const std::string& name) {
  auto found = ctx->graphs.find(name);
  if (found == ctx->graphs.end() || !found->second) return std::nullopt;
  std::shared_ptr<graph::Graph> g = found->second;
  if (readsWholeGraphs(*ctx)) return GraphReading(g, nullptr, static_cast<size_t>(graph::nodeCount(*g)));
  if (!graph::isPlainIdentifier(name)) return std::nullopt;
  const std::string nodes = graph::mirrorNodesTable(name);
  if (!hasReadGrant(ctx, nodes) || !hasReadGrant(ctx, graph::mirrorEdgesTable(name))) return std::nullopt;
  // Policies are evaluated before the graph's lock is taken.
  std::unordered_set<uint64_t> ids = readableNodeIds(ctx, nodes);
  auto closed = std::make_shared<graph::NodeMask>();
  size_t open = 0;
  {
    std::lock_guard<std::mutex> hold(g->lock());
    closed->reserve(g->nodeCountUnlocked());
    for (const auto& node : g->nodeTable()) {
      const bool readable = ids.count(graph::toU64(node.id)) != 0;
      closed->push_back(readable ? 0 : 1);
      open += readable;
    }
  }
  if (open == closed->size()) closed.reset();
  return GraphReading(g, std::move(closed), open);
}

std::shared_ptr<graph::Graph> readableGraph(const ExecutionContextPtr& ctx, const std::string& name) {
  auto reading = readGraph(ctx, name);
  return reading ? reading->part() : nullptr;
}

bool readsWholeGraphs(const ExecutionContext& ctx) {
  if (ctx.currentUser.empty()) return true;
  auto it = ctx.users.find(ctx.currentUser);
  return it != ctx.users.end() && it->second.superuser;
}

}  // namespace velmora
