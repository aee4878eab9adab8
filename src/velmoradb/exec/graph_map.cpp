// Lookups of the context's graphs and their build at first use (graph_map.h).
#include "velmoradb/exec/graph_map.h"

#include <atomic>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace velmora {

// Maps copied from one another share one Fill through its pointer, so lock guards the source and
// the kept rows for all of them. pending goes from true to false once and never back.
struct GraphMap::Fill {
  std::mutex lock;
  std::atomic<bool> pending{true};
  GraphSource source;
  // The rows entered while the graph waits, in the order written.
  std::vector<std::pair<std::string, RowFeed>> entered;
  // Full row keys of the kept rows; the source asks for them so that it can pass over their stored
  // copies.
  std::unordered_set<std::string> enteredKeys;
};

void GraphMap::runFill(const Entry& entry) {
  Fill* fill = entry.fill.get();
  // Cheap way out for a built graph, without the lock. The check is repeated under the lock
  // because another thread may finish the build while this one waits.
  if (!fill || !fill->pending.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> hold(fill->lock);
  if (!fill->pending.load(std::memory_order_relaxed)) return;
  fill->source(*entry.graph, [fill](std::string_view key) {
    return fill->enteredKeys.count(std::string(key)) != 0;
  });
  // Reached only when the source did not raise; otherwise the kept rows, the source and pending
  // all stay for the next try.
  for (const auto& row : fill->entered) row.second(*entry.graph);
  fill->source = nullptr;
  fill->entered.clear();
  fill->enteredKeys.clear();
  // Stored last with release order, so a reader that sees false without taking the lock also sees
  // the filled graph.
  fill->pending.store(false, std::memory_order_release);
}

void GraphMap::enter(const std::string& name, const std::string& rowKey, RowFeed feed) {
  auto it = map_.find(name);
  // A row for an unknown name is dropped without an error.
  if (it == map_.end() || !it->second.graph) return;
  if (Fill* fill = it->second.fill.get(); fill && fill->pending.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(fill->lock);
    // When a build ended during the wait for the lock, its pass over the kept rows is over, so the
    // row falls through and is fed directly.
    if (fill->pending.load(std::memory_order_relaxed)) {
      fill->enteredKeys.insert(rowKey);
      fill->entered.emplace_back(rowKey, std::move(feed));
      return;
    }
  }
  feed(*it->second.graph);
}

std::shared_ptr<graph::Graph> GraphMap::get(const std::string& name) const {
  auto it = map_.find(name);
  if (it == map_.end()) return nullptr;
  runFill(it->second);
  return it->second.graph;
}

std::shared_ptr<graph::Graph> GraphMap::peek(const std::string& name) const {
  auto it = map_.find(name);
  return it == map_.end() ? nullptr : it->second.graph;
}

bool GraphMap::pending(const std::string& name) const {
  auto it = map_.find(name);
  return it != map_.end() && it->second.fill &&
         it->second.fill->pending.load(std::memory_order_acquire);
}

std::vector<std::string> GraphMap::names() const {
  std::vector<std::string> out;
  for (const auto& entry : map_) out.push_back(entry.first);
  return out;
}

std::string GraphMap::mirrorGraph(std::string_view table) const {
  for (const auto& [name, entry] : map_) {
    if (!entry.graph) continue;
    // Spelled out as the row writers spell them: a stored name never throws here.
    if (table == name + "_nodes" || table == name + "_edges") return name;
  }
  return "";
}

void GraphMap::put(const std::string& name, std::shared_ptr<graph::Graph> g) {
  // Only this map's entry changes: a map copied earlier keeps the former graph and its Fill.
  map_[name] = Entry{std::move(g), nullptr};
}

void GraphMap::putPending(const std::string& name, GraphSource source) {
  auto fill = std::make_shared<Fill>();
  fill->source = std::move(source);
  map_[name] = Entry{graph::newGraph(), std::move(fill)};
}

void GraphMap::fillAll() const {
  // A build that raises ends the loop, leaving it and the graphs after it in name order pending.
  for (const auto& [name, entry] : map_) runFill(entry);
}

}  // namespace velmora
