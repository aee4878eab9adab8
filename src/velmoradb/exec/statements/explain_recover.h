// EXPLAIN (a one-line account of how a SELECT finds its rows, without running
// it), RECOVER TO TIMESTAMP (replays a log file put in the database directory,
// then rebuilds the catalog) and CREATE TYPE (accepted, stores nothing).
#pragma once

#include "velmoradb/exec/context.h"

namespace velmora {

void executeExplain(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeRecover(const ExecutionContextPtr& ctx, ExecResult& out);
void executeCreateType(ExecResult& out);

}  // namespace velmora
