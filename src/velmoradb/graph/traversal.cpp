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

// The visited marks a walk starts with: the closed positions already marked,
// so the walk never enters them.
std::vector<char> initialMarks(const Graph& graph, const NodeMask* closed) {
  std::vector<char> marks(graph.nodeCountUnlocked(), 0);
  if (closed)
    for (size_t p = 0; p < marks.size(); ++p) marks[p] = p >= closed->size() || (*closed)[p];
  return marks;
}

}  // namespace

std::vector<NodeId> bfs(Graph& graph, NodeId start, int64_t maxDepth, const NodeMask* closed) {
  std::lock_guard guard(graph.lock());
  std::vector<NodeId> result;
  auto startPos = graph.nodePosition(start);
  if (!startPos) return {start};

  // Only graph nodes are ever queued, so visited marks go by table position.
  std::vector<char> visited = initialMarks(graph, closed);
  if (visited[*startPos]) return {};
  std::deque<std::pair<size_t, int64_t>> queue;
  visited[*startPos] = 1;
  queue.emplace_back(*startPos, 0);
  while (!queue.empty()) {
    auto [pos, depth] = queue.front();
    queue.pop_front();
    result.push_back(graph.nodeTable()[pos].id);
    if (maxDepth >= 0 && depth >= maxDepth) continue;
    for (const AdjEntry& e : graph.outAdjAt(pos)) {
      if (visited[e.neighborPos]) continue;
      visited[e.neighborPos] = 1;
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

  std::vector<char> visited = initialMarks(graph, closed);
  if (visited[*startPos]) return {};
  std::vector<std::pair<size_t, int64_t>> stack;
  stack.emplace_back(*startPos, 0);
  while (!stack.empty()) {
    auto [pos, depth] = stack.back();
    stack.pop_back();
    if (visited[pos]) continue;
    visited[pos] = 1;
    result.push_back(graph.nodeTable()[pos].id);
    if (maxDepth >= 0 && depth >= maxDepth) continue;
    for (const AdjEntry& e : graph.outAdjAt(pos)) {
      if (!visited[e.neighborPos]) stack.emplace_back(e.neighborPos, depth + 1);
    }
  }
  return result;
}

std::vector<NodeId> shortestPath(Graph& graph, NodeId source, NodeId target, const NodeMask* closed) {
  std::lock_guard guard(graph.lock());
  auto sourcePos = graph.nodePosition(source);
  auto targetPos = graph.nodePosition(target);
  std::vector<char> visited = initialMarks(graph, closed);
  if ((sourcePos && visited[*sourcePos]) || (targetPos && visited[*targetPos])) return {};
  if (source == target) return {target};
  if (!sourcePos || !targetPos) return {};

  constexpr size_t kNone = std::numeric_limits<size_t>::max();
  std::vector<size_t> parent(graph.nodeCountUnlocked(), kNone);
  std::deque<size_t> queue;
  visited[*sourcePos] = 1;
  queue.push_back(*sourcePos);
  while (!queue.empty()) {
    size_t cur = queue.front();
    queue.pop_front();
    if (cur == *targetPos) {
      std::vector<NodeId> path;
      for (size_t p = cur; p != kNone; p = parent[p]) path.push_back(graph.nodeTable()[p].id);
      std::reverse(path.begin(), path.end());
      return path;
    }
    for (const AdjEntry& e : graph.outAdjAt(cur)) {
      if (visited[e.neighborPos]) continue;
      visited[e.neighborPos] = 1;
      parent[e.neighborPos] = cur;
      queue.push_back(e.neighborPos);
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
