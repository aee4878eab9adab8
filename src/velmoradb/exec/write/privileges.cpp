// WITH CHECK policies.
#include "velmoradb/exec/write/privileges.h"

#include "velmoradb/exec/caller_state.h"
#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/operators/table_scan.h"
#include "velmoradb/plan/lower_expr.h"

namespace velmora {

std::string rowPolicyRefusal(std::string_view table) {
  return "Row violates row-level security policy for table " + std::string(table);
}

bool checkWithCheckPolicies(const ExecutionContextPtr& ctx, std::string_view table,
                            std::string_view command, const ValueRow& row) {
  if (isUnrestricted(*ctx)) return true;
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
