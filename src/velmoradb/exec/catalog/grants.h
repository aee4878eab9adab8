// Who may do what: the current user's grants on a table, the superuser
// flag, row-level security markers and the table's policies, as the catalog
// and the store hold them. Nothing here evaluates a policy's expression.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velmoradb/exec/context.h"

namespace velmora {

// True when no grant or policy restricts the current user: there is none, or
// the user is a superuser (a name the catalog does not hold is not one).
bool isUnrestricted(const ExecutionContext& ctx);

// Whether the current user holds the read grant on `table` (true with no
// current user or a superuser). Reads the grant entry from the store.
bool hasReadGrant(const ExecutionContextPtr& ctx, const std::string& table);

// The store key of a grant entry.
std::string grantEntryKey(std::string_view table, std::string_view privilege, std::string_view grantee);

// The policies of `table`, or null when it has none.
const std::vector<Policy>* policiesOf(const ExecutionContext& ctx, std::string_view table);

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

// True when the current user may learn that `table` exists and what it
// holds (its columns, indexes, policies): no current user, a superuser, or a
// user holding a SELECT, INSERT, UPDATE or DELETE grant on it.
bool holdsSomePrivilege(const ExecutionContext& ctx, std::string_view table);

}  // namespace velmora
