// CREATE GRAPH and DROP GRAPH.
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

}  // namespace

void executeCreateGraph(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  const std::string& name = stmt.cgName();
  if (ctx->graphs.contains(name)) {
    std::string message = "Graph '" + name + "' already exists";
    out = stmt.cgIfNotExists() ? okResult({}, {}, 0, message, {}) : errResult(message);
    return;
  }
  // Only plain identifiers reach the generated mirror-table statements.
  if (!graph::isPlainIdentifier(name)) {
    out = errResult("Invalid graph name: '" + name + "'");
    return;
  }
  ctx->graphs.put(name, graph::newGraph());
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
  if (!ctx->graphs.contains(name)) {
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

}  // namespace velmora
