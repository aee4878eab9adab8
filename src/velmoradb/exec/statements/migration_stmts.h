// CREATE MIGRATION, APPLY MIGRATION, MIGRATION STATUS, UP [n], DOWN [n] and
// DRYRUN over the migration catalog of the context's store.
#pragma once

#include "velmoradb/exec/context.h"

namespace velmora {

void executeCreateMigration(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeApplyMigration(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeMigrationStatus(const ExecutionContextPtr& ctx, ExecResult& out);
void executeMigrationUp(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeMigrationDown(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeMigrationDryRun(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);

}  // namespace velmora
