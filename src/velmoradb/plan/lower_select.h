// SELECT lowering: one SELECT syntax tree to a fresh IRPlan tree (scan, joins,
// filter, grouping, sort, projection, limit), and its output column names.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velmoradb/plan/ir.h"
#include "velmoradb/query/ast.h"

namespace velmora {

// The plan of a SELECT, built bottom-up: base (FROM), joins in the order
// written, Filter (WHERE), GroupBy (GROUP BY, grouping sets, HAVING), Sort
// (ORDER BY, evaluated below the projection), Project (always), Limit.
// A query whose select list, HAVING or ORDER BY holds an aggregate call
// groups even without GROUP BY (the whole input is then one group); every
// aggregate call carries its slot (assignAggregateSlots).
// An ORDER BY alias or position (1-based) sorts by that select item's
// expression; a position counts the output columns, each star standing for
// the columns in `starColumns` (the caller's catalog knows them), and a
// position outside them raises ValueError.
// A GROUP BY position or alias, and a HAVING alias, name that select item
// too, counted the same way; a name that one of `starColumns` bears (plain
// or qualified) stays the input column. An aggregate in a GROUP BY key
// raises ValueError.
// An absent node gives an absent plan. A set operation (UNION, INTERSECT,
// EXCEPT) has no plan form: it raises ValueError, as does a node of another
// kind. Pure: reads no catalog or store; errors of lowerExpr pass through.
IRPlanPtr lowerSelect(const NodePtr& node);
IRPlanPtr lowerSelect(const NodePtr& node, const std::vector<std::string>& starColumns);

// The input columns the caller's catalog knows for a SELECT nested in the
// one being lowered (a derived table, a subquery), asked for each nested
// SELECT with GROUP BY or HAVING, whose names then resolve against them as
// the outer one's resolve against `starColumns`.
using NestedInputColumns = std::function<std::vector<std::string>(const Node& select)>;
IRPlanPtr lowerSelect(const NodePtr& node, const std::vector<std::string>& starColumns,
                      const NestedInputColumns& nestedColumns);

// The output column names of a SELECT's items, in select-list order: the
// alias; an identifier's name; a path's parts joined with "."; a call as
// name(args rendered by exprToSql, joined with ", "); "*" for a star; else
// "col<i>". A repeated name becomes name_<n> for its n-th repeat. Equal to
// the projectAliases of lowerSelect's plan; empty for a non-SELECT node.
std::vector<std::string> getSelectColumns(const NodePtr& node);

// The names under which a query's output columns are read when its rows
// serve another query as a table (a FROM subquery, a WITH result, a view):
// a qualified name t.c (isQualifiedName) is read as c, as the outer query
// writes it, unless
// another output column bears that name or shortens to it too (then every
// name stays); other names stay. One list for the plan and the catalog's
// column lists.
std::vector<std::string> sourceColumnNames(std::vector<std::string> names);

// True for a qualified column name, t.c: name parts of identifier characters
// joined by "."; a call's name such as sum(t.c) is none.
bool isQualifiedName(std::string_view name);

}  // namespace velmora
