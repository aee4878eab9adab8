// The context's graphs by name, and the one place that decides when a graph
// waiting for its rows is built: an open registers every graph empty and
// pending, and get() builds it from its mirror tables' stored rows before
// handing it out, so every reader sees every row. A row writer enters its
// rows through enter(), which builds nothing: a pending graph keeps them and
// takes them after the stored rows when it is built, passing over their
// stored copies, so that they are neither lost (a statement's or a
// transaction's rows may reach the store after the build read it) nor
// doubled, and come after the stored rows as they would have after an open
// that built the graph.
// peek, contains, pending and mirrorGraph never build.
// Contexts whose maps were copied from one another (a second connection)
// share each graph, its pending build and the rows kept for it: whichever
// reads it first builds it for all of them.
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
  // Whether a row key is one of the rows entered while the graph waited.
  using EnteredRow = std::function<bool(std::string_view rowKey)>;
  // Fills an empty graph with the stored rows but the entered ones; raises
  // what reading the rows raises, and then leaves the graph as empty as it
  // was.
  using GraphSource = std::function<void(graph::Graph&, const EnteredRow&)>;
  // Adds one written row to a graph.
  using RowFeed = std::function<void(graph::Graph&)>;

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
  // A row written under `rowKey` (the full row key) to a mirror table of
  // the graph `name`: fed to a built graph at once; kept by a pending one.
  void enter(const std::string& name, const std::string& rowKey, RowFeed feed);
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
