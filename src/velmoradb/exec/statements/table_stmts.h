// CREATE, DROP and ALTER TABLE: table definitions in the context's catalog,
// the primary-key and UNIQUE indexes they own, and their catalog entries.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "velmoradb/exec/catalog/table_defs.h"
#include "velmoradb/exec/context.h"
#include "velmoradb/exec/operators/table_scan.h"
#include "velmoradb/exec/operators/index_entries.h"

namespace velmora {

void executeCreateTable(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeDropTable(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeAlterTable(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);

// The empty text when the name can be a table name, else the refusal message.
std::string checkTableName(const std::string& name);
// The empty text when the name can be a column name, else the refusal message.
std::string checkColumnName(const std::string& name);
// checkColumnName of each added name, and no name twice among the existing
// and the added ones ("Duplicate column name: <name>").
std::string checkNewColumnNames(const std::vector<std::string>& existing, const std::vector<std::string>& added);

// Puts a new empty B+tree index (order 32) under "<table>.<column>" for every
// primary-key and UNIQUE column, replacing what the key named; returns the keys.
std::vector<std::string> createKeyIndexes(const ExecutionContextPtr& ctx, const TableDef& def);
// Leaves the named key indexes of the table to be filled from its stored rows
// at their first use, as the row writers index a new row (rows with an empty
// or NULL value are left out).
void fillKeyIndexes(const ExecutionContextPtr& ctx, const std::string& table, const std::vector<std::string>& indexKeys);
// The entries of an index over the columns, read from the table's stored rows
// in key order when the index is filled.
IndexEntrySource storedRowEntries(const ExecutionContextPtr& ctx, const std::string& table,
                                  std::vector<std::string> columns);
// The key of the marker that says every other number spelling among the
// table's row keys is recorded in the store (kSpellingMarkerPrefix).
std::string keySpellingMarkerKey(const std::string& table);
// Makes the table's one-column primary key index keep its spellings in the
// store (keepSpellingsInStore); nothing for other keys.
void keepKeySpellings(const ExecutionContextPtr& ctx, const TableDef& def);
// Deletes the table's marker and its record of spellings.
void forgetKeySpellings(const ExecutionContextPtr& ctx, const std::string& table);

}  // namespace velmora
