// Short SQL texts of syntax trees for output column names (exprToSql) and a
// one-line SELECT summary (selectToSql), plus the doubling quote escapes.
// These texts are not meant to be parsed again; catalog entries use the
// round-trip renderer of catalog_sql.h instead.
#pragma once

#include <string>
#include <string_view>

#include "velmoradb/query/ast.h"

namespace velmora {

// One expression as text: integers in decimal, floats in the system's float
// text (2.0), 'strings' and "identifiers" with their quote doubled, paths
// joined with "." unquoted, operators between their operands without any
// parentheses, a call with its first argument only, and the kind name
// (nkInExpr, ...) for every other kind. An absent node gives "".
std::string exprToSql(const NodePtr& node);

// A SELECT as one line: items with AS aliases, FROM table (a subquery as
// "(subquery)"), joins (a LATERAL one as "LATERAL (subquery)"), WHERE,
// GROUP BY, HAVING, ORDER BY, and LIMIT/OFFSET when they are integers. WITH
// and DISTINCT are not written. "" for an absent node or one of another kind.
std::string selectToSql(const NodePtr& node);

// The text with every double quote doubled; no quotes added around it.
std::string sqlEscapeIdent(std::string_view text);
// The text with every single quote doubled; no quotes added around it.
std::string sqlEscapeString(std::string_view text);

}  // namespace velmora
