// CREATE GRAPH, DROP GRAPH and the rebuild of graphs at open.
#include "velmoradb/exec/statements/graph_stmts.h"

#include <algorithm>
#include <functional>
#include <tuple>

#include "velmoradb/exec/execute.h"
#include "velmoradb/exec/write/row_insert.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/statements/table_stmts.h"
#include "velmoradb/graph/names.h"
#include "velmoradb/plan/catalog_sql.h"
#include "velmoradb/query/lexer.h"
#include "velmoradb/query/parser.h"

namespace velmora {

namespace {

std::string graphEntryKey(const std::string& name) { return std::string(kGraphEntryPrefix) + name; }

// Runs one generated statement as a nested statement: no second hold of the
// schema lock the caller already has.
ExecResult runGenerated(const ExecutionContextPtr& ctx, const std::string& text) {
  ExecResult nested;
  executeQueryImpl(ctx, parse(tokenize(text)), {}, nested);
  return nested;
}

// Deletes every stored row of a mirror table straight in the store.
void deleteTableRows(const ExecutionContextPtr& ctx, const std::string& table) {
  for (const auto& kv : ctx->lsm->scanPrefix(table + ".")) ctx->lsm->del(kv.first);
}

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

void fillGraph(const ExecutionContextPtr& ctx, graph::Graph& g, const std::string& name) {
  feedInOrder<uint64_t>(g, GraphRowKind::node, scanAllRows(ctx, graph::mirrorNodesTable(name)),
                        [](const ValueRow& r) { return idOf(r, "id"); });
  using EdgeKey = std::tuple<uint64_t, uint64_t, std::string>;
  feedInOrder<EdgeKey>(g, GraphRowKind::edge, scanAllRows(ctx, graph::mirrorEdgesTable(name)),
                       [](const ValueRow& r) {
                         return EdgeKey{idOf(r, "source_id"), idOf(r, "dest_id"), textOf(r, "edge_label")};
                       });
}

}  // namespace

void executeCreateGraph(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  const std::string& name = stmt.cgName();
  if (ctx->graphs.count(name)) {
    std::string message = "Graph '" + name + "' already exists";
    out = stmt.cgIfNotExists() ? okResult({}, {}, 0, message, {}) : errResult(message);
    return;
  }
  // Only plain identifiers reach the generated mirror-table statements.
  if (!graph::isPlainIdentifier(name)) {
    out = errResult("Invalid graph name: '" + name + "'");
    return;
  }
  ctx->graphs[name] = graph::newGraph();
  try {
    ExecResult nodes = runGenerated(ctx, graph::createMirrorNodesTableSql(name));
    if (!nodes.success) {
      ctx->graphs.erase(name);
      out = errResult("Failed to create graph nodes table: " + nodes.message);
      return;
    }
    ExecResult edges = runGenerated(ctx, graph::createMirrorEdgesTableSql(name));
    if (!edges.success) {
      // The nodes table was made here: drop it with its catalog entry.
      runGenerated(ctx, graph::dropMirrorNodesTableSql(name));
      ctx->graphs.erase(name);
      out = errResult("Failed to create graph edges table: " + edges.message);
      return;
    }
  } catch (...) {
    ctx->graphs.erase(name);
    throw;
  }
  ctx->lsm->put(graphEntryKey(name), "CREATE GRAPH " + sqlQuoteIdent(name));
  out = okResult({}, {}, 0, "CREATE GRAPH " + name, {});
}

void executeDropGraph(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  const std::string& name = stmt.dgName();
  if (!ctx->graphs.count(name)) {
    out = stmt.dgIfExists() ? okResult({}, {}, 0, "", {}) : errResult("Graph '" + name + "' does not exist");
    return;
  }
  ctx->graphs.erase(name);
  ctx->lsm->del(graphEntryKey(name));
  // Registered names are plain identifiers, so the texts below are safe. The
  // tables may already be gone (DROP TABLE); their answers do not matter.
  runGenerated(ctx, graph::dropMirrorNodesTableSql(name));
  runGenerated(ctx, graph::dropMirrorEdgesTableSql(name));
  deleteTableRows(ctx, graph::mirrorNodesTable(name));
  deleteTableRows(ctx, graph::mirrorEdgesTable(name));
  out = okResult({}, {}, 0, "DROP GRAPH " + name, {});
}

void restoreGraphs(const ExecutionContextPtr& ctx, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (!graph::isPlainIdentifier(name)) continue;
    auto g = graph::newGraph();
    fillGraph(ctx, *g, name);
    ctx->graphs[name] = std::move(g);
  }
}

}  // namespace velmora
