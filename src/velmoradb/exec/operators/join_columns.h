// The columns a SELECT * lists over joined tables: every column of every
// table in join order, under its plain name, or qualified by its table's
// alias (else name) where two tables share the name.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/query/ast.h"

namespace velmora {

// Empty when the statement joins nothing. `withColumns` holds the column
// names of the statement's WITH results; a table neither declares nor
// names columns gets the ones its rows carry under its qualifier.
std::vector<std::string> joinedStarColumns(const ExecutionContextPtr& ctx, const Node& sel,
                                           const std::map<std::string, std::vector<std::string>>& withColumns,
                                           const std::vector<ValueRow>& rows);

}  // namespace velmora
