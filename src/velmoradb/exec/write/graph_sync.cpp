// Building and refilling graphs from their mirror tables.
#include "velmoradb/exec/write/graph_sync.h"

#include <algorithm>
#include <functional>
#include <tuple>
#include <vector>

#include "velmoradb/exec/operators/table_scan.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/write/row_insert.h"
#include "velmoradb/graph/names.h"

namespace velmora {

namespace {

// A stored row as the column names and value texts an insert passes on; the
// pseudo columns and NULL columns are left out.
std::pair<std::vector<std::string>, TextValues> insertedForm(const ValueRow& row) {
  std::pair<std::vector<std::string>, TextValues> out;
  for (const auto& cell : row) {
    if (cell.first.empty() || cell.first[0] == '$') continue;
    std::string text = valueToString(cell.second);
    if (text == kNullText) continue;
    out.first.push_back(cell.first);
    out.second.push_back(std::move(text));
  }
  return out;
}

// The numeric value of a column for ordering; absent or not a number sorts first.
uint64_t idOf(const ValueRow& row, const char* column) {
  auto it = row.find(column);
  if (it == row.end()) return 0;
  auto id = graph::parseNodeId(valueToString(it->second));
  return id ? graph::toU64(*id) : 0;
}

std::string textOf(const ValueRow& row, const char* column) {
  auto it = row.find(column);
  return it == row.end() ? std::string() : valueToString(it->second);
}

// Feeds rows in the order of their keys; each key is worked out once.
template <class Key>
void feedInOrder(graph::Graph& g, GraphRowKind kind, const std::vector<ValueRow>& rows,
                 const std::function<Key(const ValueRow&)>& keyOf) {
  std::vector<std::pair<Key, size_t>> order;
  order.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) order.emplace_back(keyOf(rows[i]), i);
  std::sort(order.begin(), order.end());
  for (const auto& entry : order) {
    auto [columns, values] = insertedForm(rows[entry.second]);
    try {
      feedGraph(g, kind, columns, values);
    } catch (const ValueError&) {
      // A stored id that is no node id never entered the graph either.
    }
  }
}

// Feeds a graph the rows of its two mirror tables: nodes in ascending id
// order, then the edges by source, destination and label.
void fillGraph(graph::Graph& g, const std::vector<ValueRow>& nodes, const std::vector<ValueRow>& edges) {
  feedInOrder<uint64_t>(g, GraphRowKind::node, nodes, [](const ValueRow& r) { return idOf(r, "id"); });
  using EdgeKey = std::tuple<uint64_t, uint64_t, std::string>;
  feedInOrder<EdgeKey>(g, GraphRowKind::edge, edges, [](const ValueRow& r) {
    return EdgeKey{idOf(r, "source_id"), idOf(r, "dest_id"), textOf(r, "edge_label")};
  });
}

// The committed rows of a table as the store holds them (no transaction's
// writes, no user's policies, no WITH result of the table's name), but the
// rows the graph was given while it waited.
std::vector<ValueRow> committedRows(LSMTree& store, const std::string& table,
                                    const GraphMap::EnteredRow& entered) {
  std::vector<ValueRow> rows;
  const std::string prefix = table + ".";
  store.visitPrefixInOrder(prefix, [&](std::string_view key, std::string_view text) {
    if (entered(key)) return true;
    rows.push_back(ValueRow::storedEntry(std::string(key.substr(prefix.size())), std::string(text)));
    return true;
  });
  return rows;
}

}  // namespace

std::string graphOfTable(const ExecutionContext& ctx, std::string_view table) {
  return ctx.graphs.mirrorGraph(table);
}

void refillGraphs(const ExecutionContextPtr& ctx, const std::set<std::string>& names) {
  for (const auto& name : names) {
    if (!graph::isPlainIdentifier(name)) continue;
    auto g = graph::newGraph();
    fillGraph(*g, scanAllRows(ctx, graph::mirrorNodesTable(name)),
              scanAllRows(ctx, graph::mirrorEdgesTable(name)));
    ctx->graphs.put(name, std::move(g));
  }
}

void restoreGraphs(const ExecutionContextPtr& ctx, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (!graph::isPlainIdentifier(name)) continue;
    auto source = [store = std::weak_ptr<LSMTree>(ctx->lsm), name](graph::Graph& g,
                                                                  const GraphMap::EnteredRow& entered) {
      auto lsm = store.lock();
      if (!lsm) return;
      // Both tables are read before the graph takes a row, so a read that
      // fails leaves it empty.
      std::vector<ValueRow> nodes = committedRows(*lsm, graph::mirrorNodesTable(name), entered);
      std::vector<ValueRow> edges = committedRows(*lsm, graph::mirrorEdgesTable(name), entered);
      fillGraph(g, nodes, edges);
    };
    ctx->graphs.putPending(name, std::move(source));
  }
}

}  // namespace velmora
