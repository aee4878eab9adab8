// Grants, the superuser flag and row-level security markers.
#include "velmoradb/exec/catalog/grants.h"

namespace velmora {

std::string rlsMarkerKey(std::string_view table) { return "_schema:rls:" + std::string(table); }

// Table t, privilege SELECT and grantee u give "_schema:grants:t:SELECT:u". Readers and writers of
// grants must agree on this order and on the privilege's case.
std::string grantEntryKey(std::string_view table, std::string_view privilege, std::string_view grantee) {
  std::string key = "_schema:grants:";
  key += table;
  key += ':';
  key += privilege;
  key += ':';
  key += grantee;
  return key;
}

bool hasReadGrant(const ExecutionContextPtr& ctx, const std::string& table) {
  if (isUnrestricted(*ctx)) return true;
  if (!ctx->lsm) return false;
  // Only the entry's presence counts; its value is ignored.
  return ctx->lsm->get(grantEntryKey(table, "SELECT", ctx->currentUser)).first;
}

bool isUnrestricted(const ExecutionContext& ctx) {
  if (ctx.currentUser.empty()) return true;
  auto it = ctx.users.find(ctx.currentUser);
  return it != ctx.users.end() && it->second.superuser;
}

const std::vector<Policy>* policiesOf(const ExecutionContext& ctx, std::string_view table) {
  auto it = ctx.policies.find(std::string(table));
  // An empty list answers null like a missing one, so hasPrivilege falls through to the marker
  // check instead of looping over nothing and refusing.
  return it == ctx.policies.end() || it->second.empty() ? nullptr : &it->second;
}

bool hasPrivilege(const ExecutionContextPtr& ctx, std::string_view table,
                  std::string_view privilege) {
  if (isUnrestricted(*ctx)) return true;
  if (!ctx->lsm->get(grantEntryKey(table, privilege, ctx->currentUser)).first) return false;
  const std::vector<Policy>* policies = policiesOf(*ctx, table);
  // Without policies, the row-level security marker alone turns a granted privilege into a
  // refusal.
  if (!policies) return !ctx->lsm->get(rlsMarkerKey(table)).first;
  // Once the table has policies the marker is not consulted: a grant for INSERT with only a SELECT
  // policy is refused.
  for (const Policy& p : *policies)
    if (p.command == "ALL" || p.command == privilege) return true;
  return false;
}

std::string privilegeRefusal(const ExecutionContextPtr& ctx, std::string_view table, std::string_view privilege) {
  if (hasPrivilege(ctx, table, privilege)) return "";
  return "Permission denied: " + std::string(privilege) + " on " + std::string(table);
}

bool holdsSomePrivilege(const ExecutionContext& ctx, std::string_view table) {
  if (isUnrestricted(ctx)) return true;
  if (!ctx.lsm) return false;
  // One grant is enough, and policies and the marker play no part here, so this can be true where
  // hasPrivilege refuses.
  for (std::string_view privilege : {"SELECT", "INSERT", "UPDATE", "DELETE"})
    if (ctx.lsm->get(grantEntryKey(table, privilege, ctx.currentUser)).first) return true;
  return false;
}

}  // namespace velmora
