// Column defaults and constraint validation of rows about to be written:
// defaults fill INSERT rows, then NOT NULL, declared types, foreign keys,
// duplicate keys, UNIQUE columns and CHECK expressions are tested.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/rows/row_format.h"

namespace velmora {

// Outcome of a validation: on failure `message` is the text the statement
// answers with; on success it is empty.
struct ValidationResult {
  bool success = true;
  std::string message;
};

// Fills column defaults into INSERT rows, in place. For each column of `def`
// with a default, in declaration order: when the column is listed (name
// compared ignoring case), a NULL value at its first position inside a row
// becomes the default (a row too short to hold it is left alone); otherwise
// the column (as `def` spells it) is appended to the list and its default to
// every row, after filling a shorter row up to the list with NULL.
void applyDefaultValues(const TableDef& def, std::vector<std::string>& columns,
                        std::vector<TextValues>& rows);

// Tests one value against a declared type (INTEGER family, FLOAT family,
// BOOLEAN, TIMESTAMP/DATE, JSON, VECTOR[(n)]); NULL and other types pass.
ValidationResult validateType(std::string_view type, std::string_view value);

// Tests every row, in order, against the table's constraints; the first
// failure is the answer. With `skipDuplicateChecks` (rows that rewrite stored
// rows) the primary-key and UNIQUE tests are left out. Besides the store and
// the indexes, rows of the batch are tested against the earlier rows of the
// same batch, so no row of an INSERT silently replaces another. Reads the
// store with the open transaction's writes laid over it, and the indexes;
// writes nothing. Store and evaluation errors propagate. `rewrittenKeys` (UPDATE,
// MERGE's update branch) names the full keys of the stored rows the batch
// rewrites: their stored key and UNIQUE values are no duplicates, while the
// batch's new rows are still tested against each other. `arrivingKeys`
// names the full keys the statement moves rows to: a foreign key pointing at
// one of them has its parent. `encoded`, when it holds one entry per row,
// gives the rows' full keys (and texts) as they will be stored, so the
// duplicate-key test takes them instead of encoding the rows itself.
ValidationResult validateConstraints(const ExecutionContextPtr& ctx, std::string_view table,
                                     const std::vector<std::string>& columns,
                                     const std::vector<TextValues>& rows, bool skipDuplicateChecks,
                                     const std::unordered_set<std::string>* rewrittenKeys = nullptr,
                                     const std::unordered_set<std::string>* arrivingKeys = nullptr,
                                     const std::vector<KeyValue>* encoded = nullptr);

}  // namespace velmora
