// Aggregate slots: every distinct aggregate call of a grouped query (in the
// select list, HAVING or ORDER BY, at any depth) gets one column of the group
// row; calls that are written alike share it. Window function calls of a
// select list get one pseudo column of the projection's input rows each.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "velmoradb/plan/ir.h"

namespace velmora {

// True when an aggregate call appears in the expression outside a subquery
// (a subquery's aggregates are its own).
bool containsAggregate(const IRExprPtr& root);

// A text that is equal for two expressions exactly when they are written
// alike: same kinds, operators, names, literals, DISTINCT and FILTER.
std::string exprStructureKey(const IRExpr* e);

// Walks the expressions (not into subqueries nor into an aggregate's own
// arguments), gives each aggregate call the slot of the first structurally
// equal call seen, and returns one call per slot in slot order.
IRExprs assignAggregateSlots(const std::vector<IRExprPtr*>& roots);

// Numbers the window function calls of the expressions (not inside
// subqueries) in the order written, calls written alike sharing a number,
// and returns one call per number; each call's value is the row column
// windowSlotColumn names, which the window node adds.
IRExprs assignWindowSlots(const std::vector<IRExprPtr*>& roots);
std::string windowSlotColumn(const IRExpr& window);

// A grouping key that the group row holds under a column of its own: any key
// but a column reference (whose column the group row already has, NULL where
// the set rolls it up) and a literal.
bool isComputedGroupKey(const IRExpr* key);
std::string groupKeyColumn(const IRExpr& key);

// Replaces every part of the expressions that is written alike a computed
// grouping key by a reference to that key's group row column, so that a
// subtotal row reads NULL for a key it rolls up; not inside subqueries nor
// inside an aggregate call's arguments, which read the input rows.
void useGroupKeyColumns(const std::vector<IRExprPtr*>& roots, const std::vector<const IRExpr*>& keys);

// Replaces every bare (one-part) column reference of the expressions for
// which `replacement` gives an expression by that expression; not inside
// subqueries nor inside an aggregate call's arguments.
void replaceBareColumns(const std::vector<IRExprPtr*>& roots,
                        const std::function<IRExprPtr(const std::string&)>& replacement);

// The group row column of a slotted call: "$agg_", the operator's member
// name, "_" and the slot number.
std::string aggregateSlotColumn(const IRExpr& agg);

}  // namespace velmora
