// The round-trip SQL renderer of catalog entries: syntax trees written as text
// that the parser reads back as the same tree (CHECK constraints, defaults,
// policy conditions, stored queries), and the quoting of names and texts.
#pragma once

#include <string>
#include <string_view>

#include "velmoradb/query/ast.h"

namespace velmora {

// A name as the lexer reads it back: bare when it is one plain identifier
// that is no keyword, otherwise between back quotes (`order`, `my table`).
// Raises ValueError for a name holding a back quote, which no quoting can carry.
std::string sqlQuoteIdent(std::string_view name);

// A text as a single-quoted string literal with backslash escapes: \\ for a
// backslash, \' for a quote, \n \t \r for line feed, tab and carriage return.
std::string sqlQuoteString(std::string_view text);

// One expression; every compound expression is wrapped in parentheses, calls
// keep all their arguments, and subqueries are written in full. An absent
// node gives "". Raises ValueError for a node that has no text form (a kind
// the parser never builds as an expression, a NaN literal).
std::string exprToCatalogSql(const NodePtr& node);

// True when the two trees are the same as the parser would build them: the
// same kinds, aliases and payload fields at every node (positions in the
// text are not compared). The write-time check of catalog entries compares
// a definition with the tree its text parses back to.
bool sameTree(const NodePtr& a, const NodePtr& b);

// A column type as the parser reads it back: the type word bare when it is a
// plain identifier (or VECTOR), otherwise between back quotes, followed by
// its "(N)" size when it has one.
std::string sqlColumnType(std::string_view type);

// A SELECT or set operation in full: WITH, DISTINCT, the select list with its
// aliases, FROM (tables, subqueries, PIVOT, UNPIVOT, GRAPH_TABLE), joins,
// WHERE, GROUP BY in its four forms, HAVING, ORDER BY, LIMIT and OFFSET.
// Raises ValueError where exprToCatalogSql does and for other node kinds.
std::string selectToCatalogSql(const NodePtr& node);

}  // namespace velmora
