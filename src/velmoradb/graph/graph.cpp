// The property graph store: node and edge additions under the graph's lock.
#include "velmoradb/graph/graph.h"

#include <charconv>

#include "velmoradb/core/errors.h"

namespace velmora::graph {

// Stores nodes and edges and looks them up by id. nodeIndex_ maps a node id to one table position
// that is valid in nodes_, outAdj_ and inAdj_ alike, and each adjacency entry also holds its
// neighbor's position. The free functions that take a graph lock it themselves, while the member
// lookups rely on the caller's lock. Both ends of an edge have to be added before the edge.
std::optional<NodeId> parseNodeId(std::string_view text) {
  uint64_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  auto [ptr, ec] = std::from_chars(first, last, value);
  // "42x" stops at the x and leaves ptr short of last; a value beyond 64 bits sets ec.
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return NodeId{value};
}

std::optional<size_t> Graph::nodePosition(NodeId id) const {
  auto it = nodeIndex_.find(id);
  if (it == nodeIndex_.end()) return std::nullopt;
  return it->second;
}

// The pointer leads into a vector that a later addition may reallocate, so it should not outlive
// the caller's hold on the lock.
const GraphNode* Graph::findNode(NodeId id) const {
  auto pos = nodePosition(id);
  return pos ? &nodes_[*pos] : nullptr;
}

const std::vector<AdjEntry>* Graph::outAdj(NodeId id) const {
  auto pos = nodePosition(id);
  return pos ? &outAdj_[*pos] : nullptr;
}

const std::vector<AdjEntry>* Graph::inAdj(NodeId id) const {
  auto pos = nodePosition(id);
  return pos ? &inAdj_[*pos] : nullptr;
}

const GraphEdge* Graph::findEdge(EdgeId id) const {
  uint64_t k = toU64(id);
  // Rejecting 0 first keeps k - 1 from wrapping around.
  if (k == 0 || k > edges_.size()) return nullptr;
  return &edges_[k - 1];
}

std::shared_ptr<Graph> newGraph() { return std::make_shared<Graph>(); }

void addNodeWithId(Graph& graph, NodeId id, std::string_view label, const PropertyMap& properties) {
  std::lock_guard guard(graph.lock_);
  if (graph.nodeIndex_.count(id) != 0) return;
  size_t pos = graph.nodes_.size();
  // The three vectors grow together, which keeps pos valid in each.
  graph.nodes_.push_back(GraphNode{id, std::string(label), properties});
  graph.outAdj_.emplace_back();
  graph.inAdj_.emplace_back();
  graph.nodeIndex_.emplace(id, pos);
}

void addEdgeWithId(Graph& graph, NodeId source, NodeId target, std::string_view label,
                   double weight) {
  std::lock_guard guard(graph.lock_);
  // Both ends are resolved before the first write, so a throw leaves nothing half added.
  auto srcPos = graph.nodePosition(source);
  if (!srcPos) throw KeyError("Source node does not exist: " + toString(source));
  auto dstPos = graph.nodePosition(target);
  if (!dstPos) throw KeyError("Destination node does not exist: " + toString(target));

  EdgeId id{graph.nextEdgeId_};
  std::string text(label);
  graph.edges_.push_back(GraphEdge{id, source, target, text, weight});
  graph.outAdj_[*srcPos].push_back(AdjEntry{id, target, weight, text, *dstPos});
  graph.inAdj_[*dstPos].push_back(AdjEntry{id, source, weight, std::move(text), *srcPos});
  ++graph.nextEdgeId_;
}

int64_t nodeCount(Graph& graph) {
  std::lock_guard guard(graph.lock());
  return static_cast<int64_t>(graph.nodeCountUnlocked());
}

}  // namespace velmora::graph
