/*
 * Renders query results from either engine as strings, passing each cell through canonicalCell so
 * that one set of formatting rules serves both sides and rows compare with ==.
 */
#include "exec/differential/peer_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "velmoradb/exec/rows/row_values.h"

namespace velmora::testing {

std::string canonicalCell(const std::string& text, bool isNull) {
  if (isNull) return "NULL";
  char* end = nullptr;
  double d = std::strtod(text.c_str(), &end);
  // Empty text also leaves end at the terminator; without the first test it would become 0.
  if (!text.empty() && end && *end == '\0') {
    // Ten significant digits absorb float noise: "10.0" and "10" both give 10.
    char buf[64];
    // Sums are floats here and integers there: -0.0 and 0 are one zero.
    std::snprintf(buf, sizeof buf, "%.10g", d == 0 ? 0.0 : d);
    return buf;
  }
  // The quotes keep the text 'NULL' apart from a null cell.
  return "'" + text + "'";
}

Rows engineRows(const ExecResult& r, bool sorted) {
  Rows out;
  for (const auto& row : r.rows) {
    std::string line;
    for (const auto& c : r.columns) {
      auto it = row.find(c);
      // A column absent from the row's map counts as null.
      const bool null = it == row.end() || it->second.kind() == ValueKind::vkNull ||
                        valueToString(it->second) == kNullText;
      line += canonicalCell(null ? "" : valueToString(it->second), null) + "|";
    }
    out.push_back(std::move(line));
  }
  // Sorting keeps duplicates, so equality compares multisets.
  if (sorted) std::sort(out.begin(), out.end());
  return out;
}

Rows sqliteRows(sqlite3* db, const std::string& sql, bool sorted) {
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
      << sql << ": " << sqlite3_errmsg(db);
  Rows out;
  // EXPECT_EQ does not return, so a failed prepare arrives here with st null.
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    std::string line;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      // Read the type first: sqlite3_column_text may convert the value, leaving its type
      // undefined.
      const bool null = sqlite3_column_type(st, i) == SQLITE_NULL;
      const unsigned char* t = sqlite3_column_text(st, i);
      line += canonicalCell(t ? reinterpret_cast<const char*>(t) : "", null) + "|";
    }
    out.push_back(std::move(line));
  }
  sqlite3_finalize(st);
  if (sorted) std::sort(out.begin(), out.end());
  return out;
}

}  // namespace velmora::testing
