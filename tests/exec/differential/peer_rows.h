// Result rows of this engine and of SQLite in one comparable form, for the
// differential tests: one line per row, each cell canonical and followed by
// "|".
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "velmoradb/exec/context.h"

namespace velmora::testing {

using Rows = std::vector<std::string>;

// One cell in a form both engines share: numbers by value (-0.0 and 0 are
// one zero), NULL as NULL, every other text quoted.
std::string canonicalCell(const std::string& text, bool isNull);

// The rows of a result in its column order; sorted unless the order counts.
Rows engineRows(const ExecResult& r, bool sorted);

// SQLite's rows for the query; a query it cannot prepare fails the test.
Rows sqliteRows(sqlite3* db, const std::string& sql, bool sorted);

}  // namespace velmora::testing
