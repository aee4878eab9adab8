// Keeps the in-memory graphs in step with their mirror tables: registers them
// at open to be filled at their first use, and builds them anew when mirror
// rows change other than by INSERT (UPDATE, DELETE, MERGE's updates) and
// when a transaction that wrote mirror rows is rolled back.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velmoradb/exec/context.h"

namespace velmora {

// The names of the graphs whose mirror tables hold one of the row keys in
// [begin, end) (keys "<table>.<key part>", taken from pairs' first members).
template <class It>
std::set<std::string> graphsOfKeys(const ExecutionContext& ctx, It begin, It end);

// The graph whose nodes or edges table `table` is, or the empty text.
std::string graphOfTable(const ExecutionContext& ctx, std::string_view table);

// Registers each named graph anew, empty and pending: its first use fills it
// from the committed rows of its mirror tables (nodes in ascending id order,
// then the edges whose two ends are nodes, ordered by source, destination and
// label), whatever the user's grants and policies. Rows the graph cannot
// take are left out, as an insert leaves them out.
void restoreGraphs(const ExecutionContextPtr& ctx, const std::vector<std::string>& names);

// Builds each named graph anew from its mirror tables as the context reads
// them now (with the open transaction's writes), in the order of
// restoreGraphs' fill.
void refillGraphs(const ExecutionContextPtr& ctx, const std::set<std::string>& names);

template <class It>
std::set<std::string> graphsOfKeys(const ExecutionContext& ctx, It begin, It end) {
  std::set<std::string> names;
  if (ctx.graphs.empty()) return names;
  for (It it = begin; it != end; ++it) {
    std::string_view key = it->first;
    size_t dot = key.find('.');
    if (dot == std::string_view::npos) continue;
    std::string name = graphOfTable(ctx, key.substr(0, dot));
    if (!name.empty()) names.insert(std::move(name));
  }
  return names;
}

}  // namespace velmora
