// The names under which each query being lowered knows its tables, and how
// far out a qualified column reference reaches: the rule that a table given
// an alias is known by its alias only, so that `t.c` inside a subquery over
// `t AS t2` names the enclosing query's t.
#pragma once

#include <string>
#include <vector>

#include "velmoradb/query/ast.h"

namespace velmora {

// How a lowered SELECT runs beside the query around it. A frame runs once
// per row of the query around it, with that row as its outer row (a scalar,
// IN or EXISTS subquery, a LATERAL subquery, a statement's own SELECT); a
// derived table (a FROM subquery, a PIVOT or UNPIVOT source) runs inside the
// frame of its query.
enum class ScopeKind : uint8_t { skFrame, skDerived };

// The name a table source of FROM or JOIN answers to in its query: its
// alias when it has one, else its table name.
std::string sourceQualifier(const std::string& table, const std::string& alias);

// The qualifiers of one SELECT's FROM and JOIN sources, by sourceQualifier.
std::vector<std::string> selectQualifiers(const Node& sel);

// Enters one SELECT's names while it is lowered (per thread, nested as the
// lowering recurses); leaves on destruction, also when lowering fails.
class QueryScope {
 public:
  QueryScope(const Node& sel, ScopeKind kind);
  // A statement over one table known by `qualifier`.
  explicit QueryScope(std::string qualifier);
  ~QueryScope();
  QueryScope(const QueryScope&) = delete;
  QueryScope& operator=(const QueryScope&) = delete;
};

// For a qualified reference (two or more parts) while a SELECT is lowered:
// the number of frames between the innermost query and the query whose
// sources answer to its first part; 0 when the innermost frame owns it, when
// no query being lowered does, and for a name without qualifier.
int qualifierDepth(const std::vector<std::string>& path);

}  // namespace velmora
