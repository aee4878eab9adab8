// The walks share visited marks kept with the graph from walk to walk; they
// must answer what a walk with fresh marks answers, however many walks came
// before and however the graph grew between them.
#include "velmoradb/graph/visit_marks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <random>

#include "velmoradb/graph/traversal.h"

namespace velmora::graph {
namespace {

// Reference walks with marks made fresh for every walk: the closed positions
// (and those beyond the mask) marked before the walk starts.
std::vector<char> freshMarks(const Graph& g, const NodeMask* closed) {
  std::vector<char> marks(g.nodeCountUnlocked(), 0);
  if (closed)
    for (size_t p = 0; p < marks.size(); ++p) marks[p] = p >= closed->size() || (*closed)[p];
  return marks;
}

// Breadth-first marks a node when it is queued, depth-first when it is
// taken from the stack, as the walks do.
std::vector<NodeId> plainWalk(Graph& g, NodeId start, int64_t maxDepth, const NodeMask* closed,
                              bool depthFirst) {
  std::lock_guard guard(g.lock());
  auto startPos = g.nodePosition(start);
  if (!startPos) return {start};
  std::vector<char> seen = freshMarks(g, closed);
  if (seen[*startPos]) return {};
  std::vector<NodeId> out;
  std::deque<std::pair<size_t, int64_t>> pending{{*startPos, 0}};
  if (!depthFirst) seen[*startPos] = 1;
  while (!pending.empty()) {
    auto [pos, depth] = depthFirst ? pending.back() : pending.front();
    depthFirst ? pending.pop_back() : pending.pop_front();
    if (depthFirst) {
      if (seen[pos]) continue;
      seen[pos] = 1;
    }
    out.push_back(g.nodeTable()[pos].id);
    if (maxDepth >= 0 && depth >= maxDepth) continue;
    for (const AdjEntry& e : g.outAdjAt(pos)) {
      if (seen[e.neighborPos]) continue;
      if (!depthFirst) seen[e.neighborPos] = 1;
      pending.emplace_back(e.neighborPos, depth + 1);
    }
  }
  return out;
}

std::vector<NodeId> plainShortestPath(Graph& g, NodeId source, NodeId target,
                                      const NodeMask* closed) {
  std::lock_guard guard(g.lock());
  auto sourcePos = g.nodePosition(source);
  auto targetPos = g.nodePosition(target);
  std::vector<char> seen = freshMarks(g, closed);
  if ((sourcePos && seen[*sourcePos]) || (targetPos && seen[*targetPos])) return {};
  if (source == target) return {target};
  if (!sourcePos || !targetPos) return {};
  constexpr size_t kNone = std::numeric_limits<size_t>::max();
  std::vector<size_t> parent(g.nodeCountUnlocked(), kNone);
  std::deque<size_t> queue{*sourcePos};
  seen[*sourcePos] = 1;
  while (!queue.empty()) {
    size_t cur = queue.front();
    queue.pop_front();
    if (cur == *targetPos) {
      std::vector<NodeId> path;
      for (size_t p = cur; p != kNone; p = parent[p]) path.push_back(g.nodeTable()[p].id);
      std::reverse(path.begin(), path.end());
      return path;
    }
    for (const AdjEntry& e : g.outAdjAt(cur))
      if (!seen[e.neighborPos]) {
        seen[e.neighborPos] = 1;
        parent[e.neighborPos] = cur;
        queue.push_back(e.neighborPos);
      }
  }
  return {};
}

TEST(VisitMarks, WalksOnOneGrowingGraphMatchWalksWithFreshMarks) {
  std::mt19937_64 rng(29);
  auto g = newGraph();
  uint64_t nodes = 0;
  for (int round = 0; round < 400; ++round) {
    // The graph grows now and then, so the kept marks must grow with it.
    if (round % 10 == 0) {
      const uint64_t added = 1 + rng() % 6;
      for (uint64_t k = 0; k < added; ++k) addNodeWithId(*g, NodeId{nodes++}, "");
      for (uint64_t k = 0; k < 3 * added; ++k)
        addEdgeWithId(*g, NodeId{rng() % nodes}, NodeId{rng() % nodes}, "", 1.0);
    }
    // No mask, a full mask, or one shorter than the graph (the rest closed).
    NodeMask mask(rng() % 3 == 0 ? nodes - rng() % (nodes / 4 + 1) : nodes);
    for (auto& c : mask) c = rng() % 4 == 0;
    const NodeMask* closed = rng() % 3 == 0 ? nullptr : &mask;
    // Ids beyond the graph too: an unknown start walks nowhere.
    const NodeId from{rng() % (nodes + 2)}, to{rng() % (nodes + 2)};
    const int64_t depth = static_cast<int64_t>(rng() % 5) - 1;
    ASSERT_EQ(bfs(*g, from, depth, closed), plainWalk(*g, from, depth, closed, false))
        << "round " << round;
    ASSERT_EQ(dfs(*g, from, depth, closed), plainWalk(*g, from, depth, closed, true))
        << "round " << round;
    ASSERT_EQ(shortestPath(*g, from, to, closed), plainShortestPath(*g, from, to, closed))
        << "round " << round;
  }
}

TEST(VisitMarks, WrappingWalkNumberClearsEveryMark) {
  VisitMarks marks(std::numeric_limits<VisitMarks::Stamp>::max() - 1);
  VisitMarks::Walk last = marks.startWalk(3);  // the last walk number before the wrap
  last.mark(0);
  last.mark(2);
  EXPECT_TRUE(last.marked(0));
  VisitMarks::Walk wrapped = marks.startWalk(4);  // stamps from before must not read as marks
  for (size_t p = 0; p < 4; ++p) EXPECT_FALSE(wrapped.marked(p)) << p;
  wrapped.mark(1);
  EXPECT_FALSE(marks.startWalk(4).marked(1));
}

}  // namespace
}  // namespace velmora::graph
