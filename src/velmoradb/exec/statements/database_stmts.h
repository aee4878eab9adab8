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

// A host's databases: the store it opened on its directory serves as
// "default", and named databases live in <dir>/databases/<name>; those found
// there are opened and registered. `conn` is the host's connection context
// (over the default database), holding the registry weakly: the host keeps
// `registry` for as long as it serves.
struct HostDatabases {
  std::shared_ptr<DatabaseRegistry> registry;
  ExecutionContextPtr conn;
};
HostDatabases openHostDatabases(const std::string& dir, const LSMTreePtr& defaultStore);

}  // namespace velmora
