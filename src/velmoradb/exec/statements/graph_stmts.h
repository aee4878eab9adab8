// CREATE GRAPH and DROP GRAPH: a named in-memory graph with its two mirror
// tables and its catalog entry under "_schema:graphs:<name>"; after a
// database opens, the graph is filled from the mirror tables' rows at its
// first use (write/graph_sync.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velmoradb/exec/catalog/catalog_persist.h"
#include "velmoradb/exec/context.h"
#include "velmoradb/exec/write/graph_sync.h"

namespace velmora {


void executeCreateGraph(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeDropGraph(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);


}  // namespace velmora
