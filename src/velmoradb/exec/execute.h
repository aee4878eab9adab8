// The engine's single door for statements: executeQuery takes the schema lock
// for schema statements and hands the statement to executeQueryImpl, which
// binds parameters, opens a tracing span and dispatches on the statement kind.
#pragma once

#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/protocol/wire.h"

namespace velmora {

using WireValues = std::vector<WireValue>;

// Runs the first statement of the list (an nkStatementList node, or null).
// Statement-level failures come back as results with success false; errors of
// lower layers are raised to the caller after the span is closed and the
// schema lock released.
ExecResult executeQuery(const ExecutionContextPtr& ctx, const NodePtr& stmts, const WireValues& params = {});

// The dispatcher, also the re-entry point of statements run from inside the
// engine (WITH bodies, trigger bodies, nested statements); it never takes the
// schema lock. Nesting deeper than kMaxStatementDepth raises ValueError.
void executeQueryImpl(const ExecutionContextPtr& ctx, const NodePtr& stmts, const WireValues& params, ExecResult& out);

// True exactly for the schema statement kinds (CREATE/DROP/ALTER TABLE,
// indexes, views, triggers, users, policies, RLS switches, grants, graphs,
// databases).
bool isDDL(const Node& stmt);

// Runs one query node alone in a fresh statement list through
// executeQueryImpl, without parameters, and answers its result.
ExecResult runNested(const ExecutionContextPtr& ctx, const NodePtr& query);

}  // namespace velmora
