// Parameter binding: puts positional statement parameter values into a parsed
// statement list, one value per "?" placeholder, in source order.
#pragma once

#include <cstddef>
#include <vector>

#include "velmoradb/protocol/wire.h"
#include "velmoradb/query/ast.h"

namespace velmora {

// The number of placeholders anywhere in the tree (every node kind, every
// clause, subqueries and WITH bodies included).
size_t countPlaceholders(const NodePtr& ast);

// A rebuilt tree in which the i-th placeholder of a source-order walk is the
// literal of params[i]; the caller's tree is never changed. A literal keeps
// the placeholder's alias. fkJson binds as a string literal of its text,
// fkVector as a string literal of its vector text ("[1.0,2.5]").
// Raises ValueError "Statement has N placeholders but M values were given"
// when the counts differ and "Unsupported parameter kind: <kind>" for
// fkBytes, fkArray and fkObject.
NodePtr bindParams(const NodePtr& ast, const std::vector<WireValue>& params);

}  // namespace velmora
