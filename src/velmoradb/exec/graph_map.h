// The context's graphs by name, and the one place that decides when a graph
// waiting for its rows is built: an open registers every graph empty and
// pending, and get() builds it from its mirror tables' stored rows before
// handing it out, so every reader and writer of the graph sees every row.
// peek, contains, pending and mirrorGraph never build.
// Contexts whose maps were copied from one another (a second connection)
// share each graph and its pending build: whichever uses it first builds it
// for all of them.
// A build reads the store: get() may not run while the store walks its
// entries.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmoradb/graph/graph.h"

namespace velmora {

class GraphMap {
 public:
  // Fills an empty graph; raises what reading the rows raises, and then
  // leaves the graph as empty as it was.
  using GraphSource = std::function<void(graph::Graph&)>;

  // The graph registered under `name`, built first when it is pending; null
  // when no graph has that name. A build that raises leaves the graph
  // pending, and the error propagates to the caller that needed it.
  std::shared_ptr<graph::Graph> get(const std::string& name) const;
  // The graph as it is, possibly still pending; null when there is none.
  std::shared_ptr<graph::Graph> peek(const std::string& name) const;
  bool contains(const std::string& name) const { return map_.count(name) != 0; }
  bool pending(const std::string& name) const;
  bool empty() const { return map_.empty(); }
  // The registered names in order.
  std::vector<std::string> names() const;
  // The graph whose nodes or edges table `table` is ("<graph>_nodes",
  // "<graph>_edges"), or the empty text.
  std::string mirrorGraph(std::string_view table) const;

  // Registers a built graph under `name`, in place of any other.
  void put(const std::string& name, std::shared_ptr<graph::Graph> g);
  // Registers an empty graph under `name` that `source` fills at its first
  // use.
  void putPending(const std::string& name, GraphSource source);
  void erase(const std::string& name) { map_.erase(name); }
  // Builds every pending graph now (what an open did before graphs waited).
  void fillAll() const;

 private:
  struct Fill;
  struct Entry {
    std::shared_ptr<graph::Graph> graph;
    std::shared_ptr<Fill> fill;  // null once built or for a graph made built
  };
  static void runFill(const Entry& entry);

  std::map<std::string, Entry> map_;
};

}  // namespace velmora
