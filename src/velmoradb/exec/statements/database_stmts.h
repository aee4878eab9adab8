// CREATE, DROP, USE and SHOW DATABASES: a connection's named databases, served
// by the database registry the host gave its context.
#pragma once

#include "velmoradb/exec/context.h"

namespace velmora {

void executeCreateDatabase(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeDropDatabase(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeUseDatabase(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeShowDatabases(const ExecutionContextPtr& ctx, ExecResult& out);

// The context factory a host gives its registry: a context over the store,
// holding the registry weakly, its catalog restored from the store.
ContextFactory executionContextFactory(const std::weak_ptr<DatabaseRegistry>& registry);

}  // namespace velmora
