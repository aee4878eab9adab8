// The stored row format: how a table row becomes one store entry (row key and
// row text), how values are escaped, the NULL marker, the key a secondary
// index files a row under, and the search document id of a row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmoradb/exec/catalog/catalog_records.h"

namespace velmora {

// NULL as it travels between layers: backslash and capital N.
inline constexpr std::string_view kNullMarker = "\\N";

// A row of a write statement: one text per column position of the statement's
// column list (NULL as kNullMarker); it may be shorter or longer than the list.
using TextValues = std::vector<std::string>;

// Backslash, comma and equals sign each get a backslash in front.
std::string escapeRowVal(std::string_view value);
// Reverses escapeRowVal: a backslash before a comma, an equals sign or a
// backslash yields that character; every other backslash stays (so the NULL
// marker passes unchanged).
std::string unescapeRowVal(std::string_view text);

// Column names compared after Unicode simple lower-casing of both.
bool sameColumnName(std::string_view a, std::string_view b);

// Position of the first listed column named `name` (ignoring letter case)
// whose position lies inside the row; -1 when there is none.
int64_t findValueIndex(const TextValues& row, const std::vector<std::string>& columns,
                       std::string_view name);
// That column's value, or the NULL marker.
std::string getValue(const TextValues& row, const std::vector<std::string>& columns,
                     std::string_view name);

// Row key and row text of one statement row.
struct EncodedRow {
  std::string keyPart;  // the key without "<table>."
  std::string text;
};

// Builds the key part and row text. With a primary key: one "<pk>=<value>"
// pair per key column in key order, joined by ":"; key columns (by name,
// ignoring case) stay out of the text. Without one: the first listed column
// with a value forms the key and stays out of the text. Every other listed
// column is a "<name>=<value>" pair of the text, joined by ","; a column the
// row has no value for is written "<name>=" (unless its name is empty).
// With `rowId` (0 or more) a table without a primary key keys the row by its
// hidden row number instead, "$rowid=<n>", and every listed column goes into
// the text; rows stored under the older first-column key read back as before.
EncodedRow encodeRow(const TableDef& def, const std::vector<std::string>& columns,
                     const TextValues& row, int64_t rowId = -1);

// The pseudo column that holds a keyless table's hidden row number.
inline constexpr std::string_view kRowIdColumn = "$rowid";

// "<table>.<keyPart>".
std::string fullRowKey(std::string_view table, std::string_view keyPart);

// The key part of a stored row key split into its (column, value) pairs, the
// values unescaped. Pairs are split at the unescaped "=" signs: values never
// hold one and column names hold neither "=" nor ":", so a composite key
// restores every column even when values contain ":". A key part without an
// unescaped "=" gives no pairs.
std::vector<std::pair<std::string, std::string>> parseKeyPart(std::string_view keyPart);

// Calls `emit(name, rawValue)` for each pair of a key part, in order, split
// as parseKeyPart splits them: views into `keyPart`, the values still escaped
// (unescapeRowVal gives the stored value). Nothing is copied.
template <typename Emit>
void forEachKeyPair(std::string_view keyPart, Emit&& emit) {
  // The next unescaped "=" from `from` on; each one ends a column name.
  auto nextEq = [keyPart](size_t from) {
    for (size_t i = from; i < keyPart.size(); ++i) {
      if (keyPart[i] == '\\' && i + 1 < keyPart.size()) {
        ++i;
      } else if (keyPart[i] == '=') {
        return i;
      }
    }
    return std::string_view::npos;
  };
  size_t eq = nextEq(0);
  if (eq == std::string_view::npos) return;
  // A pair starts after the last ":" before its "="; an "=" with no ":"
  // since the previous pair's "=" cannot start one and stays in that value.
  size_t nameStart = 0;
  for (size_t next = nextEq(eq + 1);; next = nextEq(next + 1)) {
    size_t valueEnd = keyPart.size();
    size_t nextNameStart = keyPart.size();
    if (next != std::string_view::npos) {
      size_t sep = keyPart.rfind(':', next);
      if (sep == std::string_view::npos || sep <= eq) continue;
      valueEnd = sep;
      nextNameStart = sep + 1;
    }
    emit(keyPart.substr(nameStart, eq - nameStart), keyPart.substr(eq + 1, valueEnd - eq - 1));
    if (next == std::string_view::npos) return;
    nameStart = nextNameStart;
    eq = next;
  }
}

// The key a row is filed under in the secondary index `indexName`
// ("<table>.<col>[.<col>...]"): each column's raw value (NULL marker when the
// row lacks it) joined by "|". The caller skips the row when the key is empty
// or NULL.
std::string indexKeyForRow(std::string_view indexName, std::string_view table,
                           const std::vector<std::string>& columns, const TextValues& row);

// Search document id of a full row key: h = h*31 + byte over its bytes,
// starting from 0, wrapping modulo 2^64. The full-text index reads these bits
// as a signed number, the vector index as an unsigned one.
uint64_t rowDocId(std::string_view fullKey);

}  // namespace velmora
