// CREATE GRAPH and DROP GRAPH: a named in-memory graph with its two mirror
// tables, its catalog entry under "_schema:graphs:<name>", and its rebuild
// from the mirror tables' rows when a database opens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velmoradb/exec/catalog/catalog_persist.h"
#include "velmoradb/exec/context.h"

namespace velmora {


void executeCreateGraph(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeDropGraph(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);

// Registers each named graph anew and fills it from the stored rows of its
// mirror tables: nodes in ascending id order, then the edges whose two ends
// are nodes, ordered by source, destination and label. Rows the graph cannot
// take are left out, as an insert leaves them out.
void restoreGraphs(const ExecutionContextPtr& ctx, const std::vector<std::string>& names);

}  // namespace velmora
