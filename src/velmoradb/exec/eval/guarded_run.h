// The guarded run of a generated statement: while nl_to_sql checks a query it
// did not write itself, nothing may change the database or reach outside it.
// Row writes, schema and other non-read statements, sequence advances, endpoint
// requests and cypher are refused, and stored rows read as absent, so the check
// computes no rows of the data.
#pragma once

#include <string>
#include <string_view>

#include "velmoradb/exec/context.h"
#include "velmoradb/query/ast.h"

namespace velmora {

// Raises ValueError "<what> is not allowed while a generated query is
// checked" when the context runs guarded, recording the first such refusal in
// the context (a refusal swallowed on its way out still fails the check).
// Does nothing otherwise.
void refuseWhenGuarded(ExecutionContext& ctx, std::string_view what);
inline void refuseWhenGuarded(const ExecutionContextPtr& ctx, std::string_view what) {
  if (ctx) refuseWhenGuarded(*ctx, what);
}

// Whether a statement of this kind only reads (SELECT, a set operation,
// EXPLAIN): the only kinds a guarded run executes.
bool isReadingStatement(NodeKind kind);

// Built-ins that act beyond reading, refused by name in a guarded run before
// their arguments are evaluated (cypher runs statements of its own).
void refuseGuardedBuiltin(const ExecutionContextPtr& ctx, std::string_view loweredName);

// Runs the statement list through executeQuery in guarded mode and answers
// its result; a refusal of the guard, raised or recorded, becomes a failed
// result carrying the refusal's message. Other errors pass through. The
// context's previous mode is restored on every way out.
ExecResult runGuarded(const ExecutionContextPtr& ctx, const NodePtr& stmts);

}  // namespace velmora
