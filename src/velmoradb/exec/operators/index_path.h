// Index paths of SELECT: when the WHERE clause compares indexed columns with
// literals, the table's candidate rows come from its B+tree indexes and point
// reads instead of a scan. The candidates always include every row the WHERE
// clause can accept; the ordinary plan then runs over them, so the answer is
// the one a scan gives (select list, other conjuncts, ordering, limits).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// The stored row of `table` under the key part (the row key after
// "<table>."), decoded as a scan decodes it, when it exists and the current
// user may read it (the read grant and the SELECT policies).
std::vector<ValueRow> execPointRead(const ExecutionContextPtr& ctx, const std::string& table,
                                    const std::string& keyPart);

// The keys a one-column index may hold the rows under whose column equals
// `text` (for a number, every spelling the index was given); false when the
// index cannot answer that equality (an empty or NULL text, a number that
// no double stands for alone).
bool indexEqualityKeys(const BTreeIndexPtr& index, const std::string& text, std::vector<std::string>& keys);

// The B+tree index under its key ("<table>.<col>[.<col>]"), null when there
// is none: the one place the index roads of reads take their indexes from.
BTreeIndexPtr findTableIndex(const ExecutionContext& ctx, const std::string& key);

// The full row keys ("<table>.<key part>") of the rows whose `column` may
// equal one of `texts`, as the comparison reads them, each once and in the
// store's order, into *rowKeys (when given): through the column's one-column
// index, or straight under the row keys of a one-column primary key whose
// spellings the store records (some keys may then name no row). False when
// the column has no such index or the index cannot look a text up.
bool equalityRowKeys(const ExecutionContextPtr& ctx, const std::string& table,
                     const std::string& column, const std::vector<std::string>& texts,
                     std::vector<std::string>* rowKeys);

// The full row keys ("<table>.<key part>") that the index holds under any
// of `keys`, each once, in the store's order (the order a scan reads them).
std::vector<std::string> indexedRowKeys(const BTreeIndex& index, const std::string& table,
                                        const std::vector<std::string>& keys);

// The candidate rows of the statement's FROM table when an index can supply
// them, else nothing; they come in the order of their row keys, as a scan
// gives them. Declines (nothing) for joins, subqueries in FROM, a table that
// a WITH result or a view of the same name shadows, an open transaction
// (whose writes only a scan sees), and comparisons an index cannot answer:
// equalities with empty or NULL texts, NaN bounds.
std::optional<std::vector<ValueRow>> indexCandidateRows(const ExecutionContextPtr& ctx, const Node& select);

// The key of the index ("<table>.<col>[.<col>]") whose entries
// indexCandidateRows would read for the statement, without reading any;
// empty when the statement scans its table.
std::string indexPathKey(const ExecutionContextPtr& ctx, const Node& select);

// The plan's one scan of `table` below its filters, projections, sorts,
// limits and grouping; null when the plan has no such single scan.
IRPlan* scanUnderShaping(const IRPlanPtr& plan, const std::string& table);

// Points the plan's scan of `table` (reached through filters, projections,
// sorts, limits and grouping) at the table name `source`; false when the plan
// has no such single scan, and then the plan is left as it was.
bool redirectTableScan(const IRPlanPtr& plan, const std::string& table, const std::string& source);

// The name under which a statement's candidate rows are bound for its scan;
// no table can have it (names beginning "_schema:" are refused).
inline constexpr const char* kIndexCandidatesName = "_schema:index candidates";

}  // namespace velmora
