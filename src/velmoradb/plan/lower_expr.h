// Expression lowering: one expression syntax tree (Node) to a fresh IRExpr
// tree with operator codes, result types, and IN/BETWEEN/LIKE rewritten.
#pragma once

#include "velmoradb/plan/ir.h"
#include "velmoradb/query/ast.h"

namespace velmora {

// The IR form of an expression; an absent node gives an absent expression.
// Pure: reads no catalog or row and leaves the tree unchanged. Every call
// builds a new tree owned by the caller. Node kinds without an IR form become
// NULL literals. Subqueries are lowered with lowerSelect, whose errors pass
// through; a tree of a shape the parser never builds raises VelmoraError.
IRExprPtr lowerExpr(const NodePtr& node);

// The same for a clause of a statement over one table (the WHERE and SET of
// UPDATE and DELETE): the table is known by its alias when it has one, else
// by its name, so a subquery that names it reaches the statement's row.
IRExprPtr lowerExprOver(const NodePtr& node, const std::string& table, const std::string& alias);

}  // namespace velmora
