// CREATE INDEX and DROP INDEX: B+tree (optionally UNIQUE), full-text and
// vector indexes built from a table's stored rows, their catalog entries
// under "_schema:indexes:<name>", and their rebuild when a database opens.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "velmoradb/exec/catalog/catalog_persist.h"
#include "velmoradb/exec/context.h"
#include "velmoradb/exec/rows/row_format.h"

namespace velmora {


void executeCreateIndex(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeDropIndex(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);

// The definition a CREATE INDEX statement describes.
IndexDef indexDefOf(const Node& stmt);
// The statement text that re-creates the index; raises ValueError for a name
// no quoting can carry.
std::string indexEntryText(const IndexDef& def);

// Builds the index from every stored row of its table (whatever the current
// user may read) and registers it under its catalog key, replacing the index
// of that kind. With `enforceUnique`, a UNIQUE index over rows that already
// hold a duplicate raises ValueError with the UNIQUE message and registers
// nothing; so does any other failure of the build. A vector index keeps its
// graph in an index file; `atOpen` (the rebuild when a database opens) first
// tries that file and builds only when it cannot serve the rows.
void buildIndex(const ExecutionContextPtr& ctx, const IndexDef& def, bool enforceUnique, bool atOpen);

// Forgets every index made by CREATE INDEX on the table, with its entry, and
// takes the table's full-text and vector indexes out of the context.
void dropTableIndexes(const ExecutionContextPtr& ctx, const std::string& table);

// Rebuilds the indexes of the restored index entries (key, statement) after
// the tables are back; an entry that is not a CREATE INDEX is skipped.
void restoreIndexes(const ExecutionContextPtr& ctx, const std::vector<std::pair<std::string, NodePtr>>& entries);

// The B+tree key of a decoded row for the index columns: each column's text
// (backslash-N when the row lacks it) joined by "|".
std::string indexKeyOfRow(const ValueRow& row, const std::vector<std::string>& columns);

}  // namespace velmora
