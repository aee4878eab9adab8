// Small helpers that build fixed graphs for the graph engine's tests.
#pragma once

#include <initializer_list>
#include <memory>
#include <tuple>
#include <vector>

#include "velmoradb/graph/graph.h"

namespace velmora::graph::testing {

struct EdgeSpec {
  uint64_t src;
  uint64_t dst;
  double weight = 1.0;
};

// Adds the listed nodes in order (node-table order), then the edges in order.
inline std::shared_ptr<Graph> makeGraph(std::initializer_list<uint64_t> nodes,
                                        std::initializer_list<EdgeSpec> edges) {
  auto g = newGraph();
  for (uint64_t id : nodes) addNodeWithId(*g, NodeId{id}, "");
  for (const EdgeSpec& e : edges) addEdgeWithId(*g, NodeId{e.src}, NodeId{e.dst}, "", e.weight);
  return g;
}

inline std::vector<NodeId> ids(std::initializer_list<uint64_t> values) {
  std::vector<NodeId> out;
  for (uint64_t v : values) out.push_back(NodeId{v});
  return out;
}

}  // namespace velmora::graph::testing
