// Row-level WITH CHECK policies: whether a new row satisfies the table's
// WITH CHECK expressions. Whether the current user may write a table at all
// is catalog/grants.h.
#pragma once

#include <string>
#include <string_view>

#include "velmoradb/exec/catalog/grants.h"
#include "velmoradb/exec/context.h"

namespace velmora {

// The refusal of a row that fails a WITH CHECK policy of the table.
std::string rowPolicyRefusal(std::string_view table);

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
