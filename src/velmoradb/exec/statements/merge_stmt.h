// The MERGE statement: each source row updates the first target row its ON
// condition matches, or is inserted when none matches; both branches are
// validated as UPDATE and INSERT validate, for every row before any is
// written.
#pragma once

#include "velmoradb/exec/context.h"

namespace velmora {

void executeMerge(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);

}  // namespace velmora
