// Rows of graph traversal plans.
#include "velmoradb/exec/operators/graph_traversal.h"

#include <algorithm>
#include <mutex>

#include "velmoradb/protocol/float_text.h"
#include "velmoradb/exec/operators/graph_view.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/graph/community.h"
#include "velmoradb/graph/names.h"
#include "velmoradb/graph/pagerank.h"
#include "velmoradb/graph/traversal.h"

namespace velmora {

namespace {

std::string asciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

uint64_t readId(const std::string& text) {
  auto id = graph::parseNodeId(text);
  return id ? graph::toU64(*id) : 0;
}

// Builds rows for a list of node ids under the graph's lock.
class RowBuilder {
 public:
  RowBuilder(const graph::Graph& g, const IRPlan& plan) : g_(g), plan_(plan) {}

  // "_node_id", the extra values, then for a node of the graph its label and
  // (when `withColumns`) the requested return columns.
  ValueRow build(graph::NodeId id, const std::vector<std::pair<std::string, std::string>>& extra,
                 bool withColumns) const {
    ValueRow row;
    setText(row, "_node_id", graph::toString(id));
    for (const auto& [column, text] : extra) setText(row, column, text);
    const graph::GraphNode* node = g_.findNode(id);
    if (!node) return row;
    setText(row, "_node_label", node->label);
    if (!withColumns) return row;
    for (const auto& column : plan_.graphReturnCols) {
      if (column == "id") {
        setText(row, "id", graph::toString(id));
      } else if (column == "label") {
        setText(row, "label", node->label);
      } else if (column == "rank" && rank_) {
        setText(row, "rank", *rank_);
      } else {
        auto p = node->properties.find(column);
        if (p != node->properties.end()) setText(row, column, p->second);
      }
    }
    return row;
  }

  // PageRank rows also answer the return column "rank".
  void setRank(const std::string* rank) { rank_ = rank; }

 private:
  const graph::Graph& g_;
  const IRPlan& plan_;
  const std::string* rank_ = nullptr;
};

std::vector<ValueRow> listRows(graph::Graph& g, const IRPlan& plan, const std::vector<graph::NodeId>& ids) {
  std::lock_guard<std::mutex> hold(g.lock());
  RowBuilder b(g, plan);
  std::vector<ValueRow> out;
  out.reserve(ids.size());
  for (graph::NodeId id : ids) out.push_back(b.build(id, {}, true));
  return out;
}

std::vector<ValueRow> pageRankRows(graph::Graph& g, const IRPlan& plan) {
  graph::NodeMap<double> ranks = graph::pageRank(g, graph::kPageRankIterations, graph::kPageRankDamping);
  std::vector<graph::NodeId> ids;
  ids.reserve(ranks.size());
  for (const auto& entry : ranks) ids.push_back(entry.first);
  auto rankOf = [&](graph::NodeId id) {
    const double* r = ranks.find(id);
    return r ? *r : 0.0;
  };
  std::stable_sort(ids.begin(), ids.end(), [&](graph::NodeId a, graph::NodeId b) { return rankOf(a) > rankOf(b); });
  std::lock_guard<std::mutex> hold(g.lock());
  RowBuilder b(g, plan);
  std::vector<ValueRow> out;
  out.reserve(ids.size());
  for (graph::NodeId id : ids) {
    std::string rank = formatFloat64(rankOf(id));
    b.setRank(&rank);
    out.push_back(b.build(id, {{"rank", rank}}, true));
  }
  return out;
}

template <class V, class Render>
std::vector<ValueRow> mapRows(graph::Graph& g, const IRPlan& plan, const graph::NodeMap<V>& values,
                              const std::string& column, Render render) {
  std::lock_guard<std::mutex> hold(g.lock());
  RowBuilder b(g, plan);
  std::vector<ValueRow> out;
  out.reserve(values.size());
  for (const auto& [id, v] : values) out.push_back(b.build(id, {{column, render(v)}}, false));
  return out;
}

std::vector<ValueRow> allNodeRows(graph::Graph& g, const IRPlan& plan) {
  std::vector<graph::NodeId> ids;
  {
    std::lock_guard<std::mutex> hold(g.lock());
    for (const auto& node : g.nodeTable()) ids.push_back(node.id);
  }
  return listRows(g, plan, ids);
}

std::vector<ValueRow> runAlgorithm(const GraphReading& reading, const IRPlan& plan) {
  const std::string algo = asciiLower(plan.graphAlgo);
  uint64_t start = readId(plan.graphStartNode);
  const uint64_t end = readId(plan.graphEndNode);
  // The walks keep out of hidden nodes by the mask, on the graph itself; the
  // other algorithms run over the readable part.
  graph::Graph& whole = *reading.whole();
  if (algo == "bfs" || algo == "dfs") {
    if (start == 0) start = graph::toU64(*reading.firstNode());
    const int64_t depth = plan.graphMaxDepth >= 0 ? plan.graphMaxDepth : -1;
    auto ids = algo == "bfs" ? graph::bfs(whole, graph::NodeId{start}, depth, reading.closed())
                             : graph::dfs(whole, graph::NodeId{start}, depth, reading.closed());
    return listRows(whole, plan, ids);
  }
  if (algo == "shortestpath" || algo == "shortest_path") {
    if (start == 0 || end == 0) return {};
    return listRows(whole, plan, graph::shortestPath(whole, graph::NodeId{start}, graph::NodeId{end}, reading.closed()));
  }
  std::shared_ptr<graph::Graph> part = reading.part();
  graph::Graph& g = *part;
  if (algo == "pagerank" || algo == "page_rank") return pageRankRows(g, plan);
  if (algo == "dijkstra") {
    if (start == 0) return {};
    return mapRows(g, plan, graph::dijkstra(g, graph::NodeId{start}), "distance",
                   [](double d) { return formatFloat64(d); });
  }
  if (algo == "louvain" || algo == "community" || algo == "community_detect") {
    auto result = graph::louvain(g);
    return mapRows(g, plan, result->communities, "community", [](int64_t c) { return std::to_string(c); });
  }
  return allNodeRows(g, plan);
}

}  // namespace

std::vector<ValueRow> execGraphTraversalNode(const ExecutionContextPtr& ctx, const IRPlan& plan) {
  if (ctx->guarded) return {};  // a guarded check computes no rows
  // A restricted user reads the part of the graph it may see, worked out once
  // for the plan.
  std::optional<GraphReading> reading = readGraph(ctx, plan.graphName);
  if (!reading || reading->openNodes() == 0) return {};
  std::vector<ValueRow> rows = runAlgorithm(*reading, plan);
  if (readsWholeGraphs(*ctx)) return rows;
  // Nor does it get a row for an id that names no node it can read (a start
  // node that is hidden or absent).
  std::vector<ValueRow> out;
  for (auto& row : rows) {
    auto id = row.find("_node_id");
    if (id == row.end()) continue;
    auto n = graph::parseNodeId(valueToString(id->second));
    if (n && reading->readable(*n)) out.push_back(std::move(row));
  }
  return out;
}

}  // namespace velmora
