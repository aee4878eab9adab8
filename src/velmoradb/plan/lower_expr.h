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

}  // namespace velmora
