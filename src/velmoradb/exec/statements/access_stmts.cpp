// Users, policies, row-level security switches, grants, SET and the
// superuser rule of schema statements.
#include "velmoradb/exec/statements/access_stmts.h"

#include "velmoradb/core/errors.h"
#include "velmoradb/exec/catalog/catalog_persist.h"
#include "velmoradb/exec/write/privileges.h"
#include "velmoradb/exec/operators/table_scan.h"

namespace velmora {

namespace {

// Replaces the whole result. The statements below call it last, after their store writes, so an
// exception from a write leaves no success message behind.
void answer(ExecResult& out, std::string message) { out = okResult({}, {}, 0, std::move(message), {}); }

// The statement's name in the refusal, or null for statements anyone may run.
const char* schemaStatementName(NodeKind kind) {
  // A kind that is not listed falls to the default and runs without the superuser check, so a new
  // schema statement has to be added here to be covered.
  switch (kind) {
    case NodeKind::nkCreateTable: return "CREATE TABLE";
    case NodeKind::nkDropTable: return "DROP TABLE";
    case NodeKind::nkAlterTable: return "ALTER TABLE";
    case NodeKind::nkCreateIndex: return "CREATE INDEX";
    case NodeKind::nkDropIndex: return "DROP INDEX";
    case NodeKind::nkCreateView: return "CREATE VIEW";
    case NodeKind::nkDropView: return "DROP VIEW";
    case NodeKind::nkCreateTrigger: return "CREATE TRIGGER";
    case NodeKind::nkDropTrigger: return "DROP TRIGGER";
    case NodeKind::nkCreateUser: return "CREATE USER";
    case NodeKind::nkDropUser: return "DROP USER";
    case NodeKind::nkCreatePolicy: return "CREATE POLICY";
    case NodeKind::nkDropPolicy: return "DROP POLICY";
    case NodeKind::nkEnableRLS: return "ENABLE ROW LEVEL SECURITY";
    case NodeKind::nkDisableRLS: return "DISABLE ROW LEVEL SECURITY";
    case NodeKind::nkGrant: return "GRANT";
    case NodeKind::nkRevoke: return "REVOKE";
    case NodeKind::nkCreateGraph: return "CREATE GRAPH";
    case NodeKind::nkDropGraph: return "DROP GRAPH";
    case NodeKind::nkCreateMigration: return "CREATE MIGRATION";
    case NodeKind::nkApplyMigration: return "APPLY MIGRATION";
    case NodeKind::nkMigrationUp: return "MIGRATION UP";
    case NodeKind::nkMigrationDown: return "MIGRATION DOWN";
    case NodeKind::nkCreateDatabase: return "CREATE DATABASE";
    case NodeKind::nkDropDatabase: return "DROP DATABASE";
    case NodeKind::nkRecoverToTimestamp: return "RECOVER";
    default: return nullptr;
  }
}

}  // namespace

// Empty text means the statement may run. That is the answer when the context names no current
// user, when the kind is not listed above, or when the user is a superuser. A current user missing
// from ctx.users is refused like an ordinary one.
std::string schemaPermissionRefusal(const ExecutionContext& ctx, const Node& stmt) {
  if (ctx.currentUser.empty()) return "";
  const char* name = schemaStatementName(stmt.kind);
  if (!name) return "";
  auto user = ctx.users.find(ctx.currentUser);
  if (user != ctx.users.end() && user->second.superuser) return "";
  return std::string("Permission denied: ") + name + " requires a superuser";
}

void executeCreateUser(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  User user;
  user.name = stmt.cuName();
  user.superuser = stmt.cuSuperuser();
  // Only the derived hash goes into the user record, and so into the stored entry; the password
  // itself stays in the statement.
  user.passwordHash = derivePasswordHash(stmt.cuPassword());
  std::string text;
  // The entry text is built before anything changes, so a user that cannot be stored leaves both
  // the user map and the store as they were.
  try {
    text = userEntryText(user);
  } catch (const ValueError& e) {
    out = errResult("CREATE USER " + user.name + " cannot be stored: " + e.what());
    return;
  }
  // Memory and store are updated together, because permission checks read ctx->users and not the
  // store. An existing user of that name is overwritten in the map.
  ctx->users[user.name] = user;
  ctx->lsm->put(std::string(kUserEntryPrefix) + user.name, text);
  answer(out, "CREATE USER " + user.name);
}

void executeDropUser(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  const std::string& name = stmt.duName();
  // Erasing a name that is not in the map does nothing, so dropping an unknown user gives the same
  // answer as dropping a known one.
  ctx->users.erase(name);
  ctx->lsm->del(std::string(kUserEntryPrefix) + name);
  answer(out, "DROP USER " + name);
}

void executeCreatePolicy(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  // The values are matched to the fields of Policy by position, so their order here must follow
  // its declaration.
  Policy policy{stmt.cpName(), stmt.cpTable(), stmt.cpCommand(), stmt.cpUsing(), stmt.cpWithCheck()};
  // Filled in before the entry text is made, so the stored policy and the one in memory carry the
  // same command.
  if (policy.command.empty()) policy.command = "ALL";
  std::string text;
  try {
    text = checkedPolicyEntryText(policy);
  } catch (const ValueError& e) {
    out = errResult(e.what());
    return;
  }
  auto& list = ctx->policies[policy.table];
  // Keeps policy names unique within a table: an earlier policy of the same name is removed first,
  // and the new one goes to the end of the list. The same name on another table is untouched.
  std::erase_if(list, [&](const Policy& p) { return p.name == policy.name; });
  list.push_back(policy);
  ctx->lsm->put(policyEntryKey(policy.table, policy.name), text);
  answer(out, "CREATE POLICY " + policy.name);
}

void executeDropPolicy(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  auto it = ctx->policies.find(stmt.dpTable());
  // Uses find, since operator[] would add an empty list for a table without policies. The store
  // entry is deleted in either case.
  if (it != ctx->policies.end())
    std::erase_if(it->second, [&](const Policy& p) { return p.name == stmt.dpName(); });
  ctx->lsm->del(policyEntryKey(stmt.dpTable(), stmt.dpName()));
  answer(out, "DROP POLICY " + stmt.dpName());
}

void executeEnableRLS(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  // The switch is the presence of this marker in the store; no flag in the context is changed.
  // Enabling it twice writes the same entry again.
  ctx->lsm->put(rlsMarkerKey(stmt.erlsTable()), "enabled");
  answer(out, "ENABLE ROW LEVEL SECURITY on " + stmt.erlsTable());
}

void executeDisableRLS(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  // Must build its key with the same rlsMarkerKey as enabling does, or the marker would stay
  // behind.
  ctx->lsm->del(rlsMarkerKey(stmt.drlsTable()));
  answer(out, "DISABLE ROW LEVEL SECURITY on " + stmt.drlsTable());
}

void executeGrant(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  // Every combination of table, privilege and grantee has its own entry, so granting a second
  // privilege leaves the first in place.
  ctx->lsm->put(grantEntryKey(stmt.grTable(), stmt.grPrivilege(), stmt.grGrantee()), "granted");
  answer(out, "GRANT " + stmt.grPrivilege() + " ON " + stmt.grTable() + " TO " + stmt.grGrantee());
}

void executeRevoke(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  // Removes just the entry for this exact combination; a grant of another privilege on the same
  // table remains.
  ctx->lsm->del(grantEntryKey(stmt.rvTable(), stmt.rvPrivilege(), stmt.rvGrantee()));
  answer(out, "REVOKE " + stmt.rvPrivilege() + " ON " + stmt.rvTable() + " FROM " + stmt.rvGrantee());
}

void executeSetVar(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  // The value is kept in the context only and not written to the store. Setting a name again
  // replaces its earlier value.
  ctx->settings[stmt.svName()] = stmt.svValue();
  answer(out, "SET " + stmt.svName() + " = " + stmt.svValue());
}

}  // namespace velmora
