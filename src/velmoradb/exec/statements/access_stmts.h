// Users, row-level security policies and their switches, grants, settings,
// and the rule that only a superuser (or a host that sets no user) changes
// the schema.
#pragma once

#include <string>

#include "velmoradb/exec/context.h"

namespace velmora {

void executeCreateUser(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeDropUser(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
// A policy of the same name on the same table is replaced, in memory as in
// the store.
void executeCreatePolicy(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeDropPolicy(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeEnableRLS(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeDisableRLS(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeGrant(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeRevoke(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeSetVar(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);

// The refusal of a schema statement run on behalf of a user who is not a
// superuser ("Permission denied: CREATE TABLE requires a superuser"); the
// empty text when the statement may run (no current user, a superuser, or
// not a schema statement).
std::string schemaPermissionRefusal(const ExecutionContext& ctx, const Node& stmt);

}  // namespace velmora
