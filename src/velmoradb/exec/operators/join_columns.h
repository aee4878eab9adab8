// The columns a SELECT * lists over its FROM and JOIN sources: every column
// of every source in order (a table, a FROM subquery, a LATERAL subquery),
// under its plain name, or qualified by its source's alias (else name) where
// two sources share the name.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/query/ast.h"

namespace velmora {

// Empty when the statement reads one table and joins nothing (the table's
// own columns are its star), and for a source it cannot list (PIVOT,
// UNPIVOT, a graph traversal). `withColumns` holds the column names of the
// statement's WITH results; a table that neither declares nor names columns
// gets the ones its rows carry under its qualifier.
// A FROM subquery lists its output columns, its own star expanded the same
// way; a LATERAL subquery lists its table's columns, the whole rows it
// contributes.
std::vector<std::string> joinedStarColumns(const ExecutionContextPtr& ctx, const Node& sel,
                                           const std::map<std::string, std::vector<std::string>>& withColumns,
                                           const std::vector<ValueRow>& rows);

}  // namespace velmora
