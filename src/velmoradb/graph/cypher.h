// Rewriting of Cypher MATCH query text into the text of a SELECT over
// GRAPH_TABLE, working on the text alone.
#pragma once

#include <string>
#include <string_view>

namespace velmora::graph {

// The graph name the rewritten text names when the caller gives none.
inline constexpr std::string_view kCypherGraphName = "g";

// Rewrites "MATCH <pattern> [WHERE ..] [RETURN ..] [ORDER [BY] ..] [LIMIT n]"
// into
//   SELECT <cols> FROM GRAPH_TABLE(<graph> MATCH <match> COLUMNS (<cols>))
//     [ WHERE ..][ ORDER BY ..][ LIMIT n]
// Text that does not begin with MATCH (ASCII case ignored, after trimming
// whitespace) comes back unchanged. Clause keywords are found as the first
// case-insensitive occurrence anywhere in the text, inside words and quoted
// literals too; a keyword right after MATCH does not count. The match keeps
// only node and relation variable names: "(a)", "-[r]->" after node k for the
// k-th relation, "-" between nodes without one. RETURN pieces split at ","
// become the columns ("*" pieces dropped); LIMIT keeps the text up to its
// first blank.
//
// graphName must be a plain identifier (ValueError otherwise, see
// checkGraphName). Nothing else raises. The cypher() built-in runs the result
// as a statement and returns its rows as JSON.
std::string cypherToSql(std::string_view query, std::string_view graphName = kCypherGraphName);

}  // namespace velmora::graph
