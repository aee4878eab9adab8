// Test-only printer of syntax trees as compact S-expressions, so parser tests
// can be tables of (statement text, expected tree).
#pragma once

#include <string>
#include <string_view>

#include "velmoradb/query/ast.h"

namespace velmora::testing {

// Expressions print in short forms: names as written (a, t.b), literals as
// 1, 1.5, 'text', true, NULL, the star *, placeholders ?, operators as
// (+ 1 2) and (NOT x). Every other node prints as (nkKind field=value ...)
// listing only fields that differ from a fresh node (false, 0, empty, none),
// enumerations always except gskNone. A node with an alias prints as
// (as <node> alias). A statement list prints its statements joined by "; ".
std::string printTree(const NodePtr& node);

// The first statement of parse(text).
NodePtr parseFirst(std::string_view text);

// printTree of parse(text), or "error: <message>" when parsing fails.
std::string parseToTree(std::string_view text);

}  // namespace velmora::testing
