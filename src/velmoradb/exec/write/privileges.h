// Write privileges and row-level WITH CHECK policies: whether the current
// user may write a table with a command, and whether a new row satisfies the
// table's WITH CHECK expressions. Both read the catalog and the store only.
#pragma once

#include <string>
#include <string_view>

#include "velmoradb/exec/context.h"

namespace velmora {

// Store key of the marker that row-level security is enabled on `table`.
std::string rlsMarkerKey(std::string_view table);

// True when the write may go ahead: no current user, a superuser, or a user
// holding the grant marker whose table either has a policy for ALL or for
// `privilege` ("INSERT", "UPDATE", "DELETE"), or has no policy and row-level
// security not enabled. Store read errors propagate.
bool hasPrivilege(const ExecutionContextPtr& ctx, std::string_view table,
                  std::string_view privilege);

// The refusal of a write hasPrivilege does not allow: "Permission denied: "
// followed by the privilege, " on " and the table; empty when it is allowed.
std::string privilegeRefusal(const ExecutionContextPtr& ctx, std::string_view table, std::string_view privilege);

// The refusal of a row that fails a WITH CHECK policy of the table.
std::string rowPolicyRefusal(std::string_view table);

// True when the current user may learn that `table` exists and what it
// holds (its columns, indexes, policies): no current user, a superuser, or a
// user holding a SELECT, INSERT, UPDATE or DELETE grant on it.
bool holdsSomePrivilege(const ExecutionContext& ctx, std::string_view table);

// True when `row` satisfies the WITH CHECK expression of every policy of the
// table whose command is "ALL" or `command`; always true without a current
// user, for a superuser and for a table without policies. An expression
// passes only when its value renders as exactly "true". The expressions read
// the stored tables: the caller's WITH results, bound views and outer row are
// hidden from them. Errors of lowering and evaluation propagate.
bool checkWithCheckPolicies(const ExecutionContextPtr& ctx, std::string_view table,
                            std::string_view command, const ValueRow& row);

// The test of a row about to be inserted: checkWithCheckPolicies with "INSERT".
bool checkInsertPolicy(const ExecutionContextPtr& ctx, std::string_view table, const ValueRow& row);

}  // namespace velmora
