// The readable part of a graph for a restricted user.
#include "velmoradb/exec/operators/graph_view.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "velmoradb/exec/caller_state.h"
#include "velmoradb/exec/operators/row_stream.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/operators/table_scan.h"
#include "velmoradb/exec/rows/entry_reads.h"
#include "velmoradb/graph/names.h"
#include "velmoradb/plan/lower_expr.h"

namespace velmora {

namespace {

// Everything a restricted user's reading of one graph was worked out from.
struct ReadingBasis {
  std::weak_ptr<LSMTree> store;
  uint64_t storeWrites = 0;
  std::string user;
  std::string role;
  std::shared_ptr<graph::Graph> graph;
  size_t nodes = 0;
  uint64_t nextEdge = 0;
  // Every policy of the nodes table: command and USING tree.
  std::vector<std::pair<std::string, NodePtr>> policies;

  bool sameAs(const ReadingBasis& o) const {
    return !store.owner_before(o.store) && !o.store.owner_before(store) &&
           storeWrites == o.storeWrites && user == o.user && role == o.role && graph == o.graph &&
           nodes == o.nodes && nextEdge == o.nextEdge && policies == o.policies;
  }
};

}  // namespace

struct GraphReadings {
  std::map<std::string, std::pair<ReadingBasis, GraphReading>> byGraph;
};

namespace {

bool txnWritesUnder(const ExecutionContext& ctx, const std::string& prefix) {
  auto txn = openTransaction(ctx);
  if (!txn) return false;
  auto it = txn->writeSet.lower_bound(prefix);
  return it != txn->writeSet.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// The basis of a reading that may be kept, or nothing when the reading
// depends on more than the stored node rows: a policy condition that calls a
// function or runs a subquery (it may read other tables, the clock or the
// session), node rows pending in the open transaction, a guarded check.
std::optional<ReadingBasis> keepableBasis(const ExecutionContextPtr& ctx,
                                          const std::shared_ptr<graph::Graph>& g,
                                          const std::string& nodesTable) {
  if (ctx->guarded || !ctx->lsm || txnWritesUnder(*ctx, nodesTable + ".")) return std::nullopt;
  ReadingBasis basis;
  if (auto it = ctx->policies.find(nodesTable); it != ctx->policies.end()) {
    for (const Policy& p : it->second) {
      basis.policies.emplace_back(p.command, p.using_);
      if (p.using_ && (p.command == "ALL" || p.command == "SELECT") &&
          !exprReadsOnlyRow(lowerExpr(p.using_).get()))
        return std::nullopt;
    }
  }
  basis.store = ctx->lsm;
  basis.storeWrites = ctx->lsm->writeCount();
  basis.user = ctx->currentUser;
  basis.role = ctx->currentRole;
  basis.graph = g;
  std::lock_guard<std::mutex> hold(g->lock());
  basis.nodes = g->nodeCountUnlocked();
  basis.nextEdge = graph::toU64(g->nextEdgeId());
  return basis;
}

// The ids of the node rows the current user may read: the table scan with
// its read grant and policies (lowered once for the scan) over the stored
// rows and the open transaction's own writes. The statement's WITH results
// (one named like the nodes table must not stand in for the stored rows),
// its bound views and the outer row of an enclosing query are set aside.
std::vector<graph::NodeId> readableNodeIds(const ExecutionContextPtr& ctx,
                                           const std::string& nodesTable) {
  std::vector<graph::NodeId> ids;
  CallerStateHidden hidden(*ctx);
  // Only the id is read from each row, without decoding its other columns.
  std::string idText;
  scanTableRows(
      ctx, nodesTable,
      [&](ValueRow&& row) {
        if (row.peekStoredText("id", idText))
          if (auto n = graph::parseNodeId(idText)) ids.push_back(*n);
        return true;
      },
      true);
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
    if (e && isOpen(e->src) && isOpen(e->dst))
      graph::addEdgeWithId(*part, e->src, e->dst, e->label, e->weight);
  }
  return part;
}

}  // namespace

GraphReading::GraphReading(std::shared_ptr<graph::Graph> whole,
                           std::shared_ptr<const graph::NodeMask> closed, size_t open)
    : whole_(std::move(whole)),
      closed_(std::move(closed)),
      open_(open),
      part_(std::make_shared<std::shared_ptr<graph::Graph>>()) {}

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
  if (!*part_) *part_ = openPart(*whole_, *closed_);
  return *part_;
}

std::optional<GraphReading> readGraph(const ExecutionContextPtr& ctx, const std::string& name) {
  // A graph pending since the open is filled here, before the node rows are
  // read.
  std::shared_ptr<graph::Graph> g = ctx->graphs.get(name);
  if (!g) return std::nullopt;
  if (readsWholeGraphs(*ctx))
    return GraphReading(g, nullptr, static_cast<size_t>(graph::nodeCount(*g)));
  if (!graph::isPlainIdentifier(name)) return std::nullopt;
  const std::string nodes = graph::mirrorNodesTable(name);
  if (!hasReadGrant(ctx, nodes) || !hasReadGrant(ctx, graph::mirrorEdgesTable(name)))
    return std::nullopt;
  std::optional<ReadingBasis> basis = keepableBasis(ctx, g, nodes);
  if (basis && ctx->graphReadings) {
    auto kept = ctx->graphReadings->byGraph.find(name);
    if (kept != ctx->graphReadings->byGraph.end() && kept->second.first.sameAs(*basis))
      return kept->second.second;
  }
  // Policies are evaluated before the graph's lock is taken.
  std::vector<graph::NodeId> ids = readableNodeIds(ctx, nodes);
  // Every node is closed but those a readable row names.
  auto closed = std::make_shared<graph::NodeMask>();
  {
    std::lock_guard<std::mutex> hold(g->lock());
    closed->assign(g->nodeCountUnlocked(), 1);
    for (graph::NodeId id : ids)
      if (auto pos = g->nodePosition(id)) (*closed)[*pos] = 0;
  }
  const auto open = static_cast<size_t>(std::count(closed->begin(), closed->end(), 0));
  if (open == closed->size()) closed.reset();
  GraphReading reading(g, std::move(closed), open);
  if (basis) {
    if (!ctx->graphReadings) ctx->graphReadings = std::make_shared<GraphReadings>();
    auto& byGraph = ctx->graphReadings->byGraph;
    // Readings of dropped or replaced graphs would keep those graphs alive.
    for (auto it = byGraph.begin(); it != byGraph.end();) {
      const bool stale = ctx->graphs.peek(it->first) != it->second.first.graph;
      it = stale ? byGraph.erase(it) : std::next(it);
    }
    byGraph.insert_or_assign(name, std::make_pair(std::move(*basis), reading));
  }
  return reading;
}

std::shared_ptr<graph::Graph> readableGraph(const ExecutionContextPtr& ctx,
                                            const std::string& name) {
  auto reading = readGraph(ctx, name);
  return reading ? reading->part() : nullptr;
}

bool readsWholeGraphs(const ExecutionContext& ctx) {
  if (ctx.currentUser.empty()) return true;
  auto it = ctx.users.find(ctx.currentUser);
  return it != ctx.users.end() && it->second.superuser;
}

}  // namespace velmora
