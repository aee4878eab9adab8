// The in-memory property graph: a directed multigraph of labelled nodes with
// text properties and labelled, weighted edges, guarded by one mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmoradb/graph/ids.h"
#include "velmoradb/graph/visit_marks.h"

namespace velmora::graph {

using PropertyMap = std::map<std::string, std::string>;

struct GraphNode {
  NodeId id{};
  std::string label;       // may be empty
  PropertyMap properties;  // the node's own copy
};

struct GraphEdge {
  EdgeId id{};
  NodeId src{};
  NodeId dst{};
  std::string label;  // may be empty
  double weight = 1.0;
};

// One edge seen from one of its ends: in an outgoing list the neighbor is the
// target, in an incoming list the source. neighborPos is the neighbor's
// position in the node table, kept so algorithms need no id lookups.
struct AdjEntry {
  EdgeId edgeId{};
  NodeId neighbor{};
  double weight = 1.0;
  std::string label;
  size_t neighborPos = 0;
};

// Design of the store.
//  - Nodes live in the node table in insertion order; that order is the
//    "node-table order" every walk over all nodes uses, so every algorithm's
//    result is reproducible for a given history of additions.
//  - For the node at table position p, outAdj(p) and inAdj(p) list its
//    outgoing and incoming edges in the order they were added. Every edge has
//    exactly one entry in the out list of its source and one in the in list of
//    its target (a self-loop puts one into each list of the same node).
//  - Edge ids are 1, 2, 3, ... in order of addition; an edge refused for a
//    missing end uses no id. Nothing is ever removed or changed.
// Ownership and threads: a Graph is shared through std::shared_ptr (the
// context's graph map and every running operation). The free operations below
// and the algorithms take lock() for their whole run; the lock is not
// recursive, so they must not be called while the caller holds it. Code that
// reads the graph directly (for example to build result rows from labels and
// properties) takes lock() and uses the accessors, which never lock.
class Graph {
 public:
  Graph() = default;
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  std::mutex& lock() const { return lock_; }

  // ---- Reads; the caller holds lock().
  size_t nodeCountUnlocked() const { return nodes_.size(); }
  size_t edgeCountUnlocked() const { return edges_.size(); }
  // The node table, in node-table (insertion) order.
  const std::vector<GraphNode>& nodeTable() const { return nodes_; }
  std::optional<size_t> nodePosition(NodeId id) const;
  const GraphNode* findNode(NodeId id) const;
  // The adjacency lists of the node at a table position.
  const std::vector<AdjEntry>& outAdjAt(size_t pos) const { return outAdj_[pos]; }
  const std::vector<AdjEntry>& inAdjAt(size_t pos) const { return inAdj_[pos]; }
  // The adjacency lists of a node, or nullptr when id is not a node.
  const std::vector<AdjEntry>* outAdj(NodeId id) const;
  const std::vector<AdjEntry>* inAdj(NodeId id) const;
  // Edges by id, or nullptr for an id never given out.
  const GraphEdge* findEdge(EdgeId id) const;
  EdgeId nextEdgeId() const { return EdgeId{nextEdgeId_}; }
  // The visited marks the walks share, kept with the graph so that a walk
  // pays for the nodes it reaches only; one walk at a time, under lock().
  VisitMarks& walkMarks() const { return walkMarks_; }

 private:
  friend void addNodeWithId(Graph&, NodeId, std::string_view, const PropertyMap&);
  friend void addEdgeWithId(Graph&, NodeId, NodeId, std::string_view, double);

  mutable std::mutex lock_;
  std::vector<GraphNode> nodes_;
  std::unordered_map<NodeId, size_t> nodeIndex_;
  std::vector<std::vector<AdjEntry>> outAdj_;
  std::vector<std::vector<AdjEntry>> inAdj_;
  std::vector<GraphEdge> edges_;  // edge id k is at position k - 1
  uint64_t nextEdgeId_ = 1;
  mutable VisitMarks walkMarks_;
};

// A new empty graph; its first edge gets id 1.
std::shared_ptr<Graph> newGraph();

// Adds a node. An id already present is ignored: the existing node keeps its
// label and properties. Never fails.
void addNodeWithId(Graph& graph, NodeId id, std::string_view label,
                   const PropertyMap& properties = {});

// Adds an edge from source to target with the next edge id. Raises KeyError
// "Source node does not exist: <id>" or "Destination node does not exist: <id>"
// (the source is tested first) and then leaves the graph unchanged.
void addEdgeWithId(Graph& graph, NodeId source, NodeId target, std::string_view label,
                   double weight);

// The number of nodes (takes the lock).
int64_t nodeCount(Graph& graph);

}  // namespace velmora::graph
