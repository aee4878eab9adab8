// Traversals and shortest paths over outgoing edges.
#include "velmoradb/graph/traversal.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <queue>
#include <utility>

namespace velmora::graph {

namespace {

// Whether the mask closes the node at a table position; positions beyond the
// mask are closed too. Tested when a walk reaches a node, so a walk's cost
// follows the nodes it reaches.
bool isClosed(const NodeMask* closed, size_t pos) {
  return closed && (pos >= closed->size() || (*closed)[pos]);
}

// The graph's visited marks, cleared for a new walk; the caller holds the
// graph's lock.
VisitMarks::Walk freshMarks(const Graph& graph) {
  return graph.walkMarks().startWalk(graph.nodeCountUnlocked());
}

}  // namespace

std::vector<NodeId> bfs(Graph& graph, NodeId start, int64_t maxDepth, const NodeMask* closed) {
  std::lock_guard guard(graph.lock());
  std::vector<NodeId> result;
  auto startPos = graph.nodePosition(start);
  if (!startPos) return {start};
  if (isClosed(closed, *startPos)) return {};

  // Only graph nodes are ever queued, so visited marks go by table position.
  VisitMarks::Walk visited = freshMarks(graph);
  std::deque<std::pair<size_t, int64_t>> queue;
  visited.mark(*startPos);
  queue.emplace_back(*startPos, 0);
  while (!queue.empty()) {
    auto [pos, depth] = queue.front();
    queue.pop_front();
    result.push_back(graph.nodeTable()[pos].id);
    if (maxDepth >= 0 && depth >= maxDepth) continue;
    for (const AdjEntry& e : graph.outAdjAt(pos)) {
      if (visited.marked(e.neighborPos) || isClosed(closed, e.neighborPos)) continue;
      visited.mark(e.neighborPos);
      queue.emplace_back(e.neighborPos, depth + 1);
    }
  }
  return result;
}

std::vector<NodeId> dfs(Graph& graph, NodeId start, int64_t maxDepth, const NodeMask* closed) {
  std::lock_guard guard(graph.lock());
  std::vector<NodeId> result;
  auto startPos = graph.nodePosition(start);
  if (!startPos) return {start};
  if (isClosed(closed, *startPos)) return {};

  // Closed nodes are never pushed.
  VisitMarks::Walk visited = freshMarks(graph);
  std::vector<std::pair<size_t, int64_t>> stack;
  stack.emplace_back(*startPos, 0);
  while (!stack.empty()) {
    auto [pos, depth] = stack.back();
    stack.pop_back();
    if (visited.marked(pos)) continue;
    visited.mark(pos);
    result.push_back(graph.nodeTable()[pos].id);
    if (maxDepth >= 0 && depth >= maxDepth) continue;
    for (const AdjEntry& e : graph.outAdjAt(pos)) {
      if (!visited.marked(e.neighborPos) && !isClosed(closed, e.neighborPos))
        stack.emplace_back(e.neighborPos, depth + 1);
    }
  }
  return result;
}

std::vector<NodeId> shortestPath(Graph& graph, NodeId source, NodeId target,
                                 const NodeMask* closed) {
  std::lock_guard guard(graph.lock());
  auto sourcePos = graph.nodePosition(source);
  auto targetPos = graph.nodePosition(target);
  if ((sourcePos && isClosed(closed, *sourcePos)) || (targetPos && isClosed(closed, *targetPos)))
    return {};
  if (source == target) return {target};
  if (!sourcePos || !targetPos) return {};

  // The queue keeps every node it was given, each with the queue index of
  // its first-discovered parent, so the path is read back from the queue.
  constexpr size_t kNone = std::numeric_limits<size_t>::max();
  VisitMarks::Walk visited = freshMarks(graph);
  std::vector<std::pair<size_t, size_t>> queue;  // (table position, parent's index)
  visited.mark(*sourcePos);
  queue.emplace_back(*sourcePos, kNone);
  for (size_t head = 0; head < queue.size(); ++head) {
    const size_t cur = queue[head].first;
    if (cur == *targetPos) {
      std::vector<NodeId> path;
      for (size_t i = head; i != kNone; i = queue[i].second)
        path.push_back(graph.nodeTable()[queue[i].first].id);
      std::reverse(path.begin(), path.end());
      return path;
    }
    for (const AdjEntry& e : graph.outAdjAt(cur)) {
      if (visited.marked(e.neighborPos) || isClosed(closed, e.neighborPos)) continue;
      visited.mark(e.neighborPos);
      queue.emplace_back(e.neighborPos, head);
    }
  }
  return {};
}

NodeMap<double> dijkstra(Graph& graph, NodeId source) {
  std::lock_guard guard(graph.lock());
  constexpr double kInf = std::numeric_limits<double>::infinity();

  // Settling picks the unsettled entry of least distance, ties to the entry
  // discovered first. A heap ordered by (distance, discovery position) picks
  // exactly that entry; stale heap entries are skipped. Entries at +infinity
  // or NaN are never picked, so they are never pushed.
  NodeMap<double> dist;
  std::vector<char> settled;
  using Item = std::pair<double, size_t>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;

  dist.set(source, 0.0);
  settled.push_back(0);
  heap.emplace(0.0, 0);
  while (!heap.empty()) {
    auto [d, slot] = heap.top();
    heap.pop();
    if (settled[slot] || d != dist.entryAt(slot).second) continue;
    settled[slot] = 1;
    const std::vector<AdjEntry>* out = graph.outAdj(dist.entryAt(slot).first);
    if (out == nullptr) continue;
    for (const AdjEntry& e : *out) {
      double candidate = e.weight + d;
      auto known = dist.position(e.neighbor);
      if (!known) {
        size_t newSlot = dist.size();
        dist.set(e.neighbor, candidate);
        settled.push_back(0);
        if (candidate < kInf) heap.emplace(candidate, newSlot);
      } else if (candidate < dist.entryAt(*known).second) {
        dist.entryAt(*known).second = candidate;
        if (!settled[*known]) heap.emplace(candidate, *known);
      }
    }
  }
  return dist;
}

}  // namespace velmora::graph
