// Write privileges and WITH CHECK policies.
#include "velmoradb/exec/write/privileges.h"

#include "velmoradb/exec/caller_state.h"
#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/operators/table_scan.h"
#include "velmoradb/plan/lower_expr.h"

namespace velmora {

std::string rlsMarkerKey(std::string_view table) { return "_schema:rls:" + std::string(table); }

namespace {

// A name the catalog does not hold counts as a user without any flag.
bool isSuperuser(const ExecutionContext& ctx) {
  auto it = ctx.users.find(ctx.currentUser);
  return it != ctx.users.end() && it->second.superuser;
}

const std::vector<Policy>* policiesOf(const ExecutionContext& ctx, std::string_view table) {
  auto it = ctx.policies.find(std::string(table));
  return it == ctx.policies.end() || it->second.empty() ? nullptr : &it->second;
}

}  // namespace

bool hasPrivilege(const ExecutionContextPtr& ctx, std::string_view table,
                  std::string_view privilege) {
  if (ctx->currentUser.empty() || isSuperuser(*ctx)) return true;
  if (!ctx->lsm->get(grantEntryKey(table, privilege, ctx->currentUser)).first) return false;
  const std::vector<Policy>* policies = policiesOf(*ctx, table);
  if (!policies) return !ctx->lsm->get(rlsMarkerKey(table)).first;
  for (const Policy& p : *policies)
    if (p.command == "ALL" || p.command == privilege) return true;
  return false;
}

std::string privilegeRefusal(const ExecutionContextPtr& ctx, std::string_view table, std::string_view privilege) {
  if (hasPrivilege(ctx, table, privilege)) return "";
  return "Permission denied: " + std::string(privilege) + " on " + std::string(table);
}

std::string rowPolicyRefusal(std::string_view table) {
  return "Row violates row-level security policy for table " + std::string(table);
}

bool holdsSomePrivilege(const ExecutionContext& ctx, std::string_view table) {
  if (ctx.currentUser.empty() || isSuperuser(ctx)) return true;
  if (!ctx.lsm) return false;
  for (std::string_view privilege : {"SELECT", "INSERT", "UPDATE", "DELETE"})
    if (ctx.lsm->get(grantEntryKey(table, privilege, ctx.currentUser)).first) return true;
  return false;
}

bool checkWithCheckPolicies(const ExecutionContextPtr& ctx, std::string_view table,
                            std::string_view command, const ValueRow& row) {
  if (ctx->currentUser.empty() || isSuperuser(*ctx)) return true;
  const std::vector<Policy>* found = policiesOf(*ctx, table);
  if (!found) return true;
  // A copy: evaluating an expression may run statements that change the catalog.
  const std::vector<Policy> policies = *found;
  // The expressions read the stored tables, never the writing statement's
  // WITH results, bound views or outer row.
  CallerStateHidden hidden(*ctx);
  for (const Policy& p : policies) {
    if (p.command != "ALL" && p.command != command) continue;
    if (!p.withCheck) continue;
    if (valueToString(evalExpr(lowerExpr(p.withCheck), ctx, row)) != "true") return false;
  }
  return true;
}

bool checkInsertPolicy(const ExecutionContextPtr& ctx, std::string_view table,
                       const ValueRow& row) {
  return checkWithCheckPolicies(ctx, table, "INSERT", row);
}

}  // namespace velmora
