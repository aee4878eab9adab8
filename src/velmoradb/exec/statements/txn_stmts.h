// BEGIN, COMMIT and ROLLBACK: the context's one open transaction. While it is
// open, row writes go into its write set and the context's own reads see
// them; COMMIT writes the set to the store, ROLLBACK drops it and takes back
// the index entries its rows made or removed.
#pragma once

#include "velmoradb/exec/context.h"

namespace velmora {

void executeBegin(const ExecutionContextPtr& ctx, ExecResult& out);
void executeCommit(const ExecutionContextPtr& ctx, ExecResult& out);
void executeRollback(const ExecutionContextPtr& ctx, ExecResult& out);

}  // namespace velmora
