// Row key and row text: writer side, key-part reader, index keys, document ids.
#include "velmoradb/exec/rows/row_format.h"

#include <algorithm>

#include "velmoradb/query/lexer.h"

namespace velmora {

namespace {

// Appends the value as escapeRowVal gives it.
void appendEscaped(std::string& out, std::string_view value) {
  for (char c : value) {
    // A colon is left bare, as are other bytes, so a=1,b becomes a\=1\,b while x:1 stays x:1. The
    // NULL marker gains a second backslash, which unescapeRowVal takes off again.
    if (c == '\\' || c == ',' || c == '=') out.push_back('\\');
    out.push_back(c);
  }
}

}  // namespace

std::string escapeRowVal(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 4);
  appendEscaped(out, value);
  return out;
}

std::string unescapeRowVal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The scan consumes an escape as a pair, so two backslashes and a comma give one backslash and
    // a comma, and the second backslash cannot escape the comma too. A backslash at the very end
    // has no partner and is kept.
    if (c == '\\' && i + 1 < text.size()) {
      char n = text[i + 1];
      if (n == ',' || n == '=' || n == '\\') {
        out.push_back(n);
        ++i;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

namespace {

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

bool sameColumnName(std::string_view a, std::string_view b) {
  // Unequal sizes settle the answer only when both names are ASCII. Unicode lower-casing can
  // change the byte length: the three-byte Kelvin sign lowers to the one-byte k, so a mixed pair
  // must take the slower path.
  if (isAscii(a) && isAscii(b)) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
  }
  return lowerUnicode(a) == lowerUnicode(b);
}

int64_t findValueIndex(const TextValues& row, const std::vector<std::string>& columns,
                       std::string_view name) {
  size_t n = std::min(row.size(), columns.size());
  for (size_t i = 0; i < n; ++i)
    if (sameColumnName(columns[i], name)) return int64_t(i);
  return -1;
}

std::string getValue(const TextValues& row, const std::vector<std::string>& columns,
                     std::string_view name) {
  int64_t i = findValueIndex(row, columns, name);
  // A column that is missing from the row looks the same to the caller as one that holds the NULL
  // marker.
  return i < 0 ? std::string(kNullMarker) : row[size_t(i)];
}

namespace {

bool isPrimaryKeyName(const TableDef& def, std::string_view name) {
  for (const auto& pk : def.primaryKey)
    if (sameColumnName(pk, name)) return true;
  return false;
}

// Appends "<name>=<escaped value>", after a comma unless it is the first pair.
void appendPair(std::string& out, std::string_view name, std::string_view value) {
  if (!out.empty()) out.push_back(',');
  out.append(name);
  out.push_back('=');
  appendEscaped(out, value);
}

}  // namespace

EncodedRow encodeRow(const TableDef& def, const std::vector<std::string>& columns,
                     const TextValues& row, int64_t rowId) {
  EncodedRow enc;
  const bool hasPk = !def.primaryKey.empty();
  // Without a primary key the first listed column that has a value keys the row.
  int64_t keyColumn = -1;
  if (hasPk) {
    for (size_t k = 0; k < def.primaryKey.size(); ++k) {
      if (k > 0) enc.keyPart.push_back(':');
      // The name is spelled as in the table definition, not as in the statement, so the letter
      // case of a statement's column list does not change the key.
      enc.keyPart += def.primaryKey[k];
      enc.keyPart.push_back('=');
      // With key columns a and b, a row holding x:1 for a and nothing for b gives a=x:1:b=
      // followed by the NULL marker with its backslash doubled.
      enc.keyPart += escapeRowVal(getValue(row, columns, def.primaryKey[k]));
    }
  } else if (rowId >= 0) {
    // keyColumn stays -1 here, so the text loop below leaves out no column.
    enc.keyPart = std::string(kRowIdColumn) + "=" + std::to_string(rowId);
  } else if (!columns.empty() && !row.empty()) {
    keyColumn = 0;
    enc.keyPart = columns[0] + "=" + escapeRowVal(row[0]);
  }

  // Room for the pairs up front: the text grows once, not pair by pair.
  size_t room = 0;
  // The 2 covers the equals sign and the comma. Backslashes added by escaping are not counted; the
  // extra eighth leaves room for some, and the string still grows if there are more.
  for (size_t i = 0; i < columns.size(); ++i)
    room += columns[i].size() + 2 + (i < row.size() ? row[i].size() : 0);
  enc.text.reserve(room + room / 8);
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string& name = columns[i];
    // The column that forms the key is skipped by position, so a later column of the same name
    // still goes into the text.
    if (int64_t(i) == keyColumn) continue;
    if (hasPk && isPrimaryKeyName(def, name)) continue;
    if (i < row.size()) {
      appendPair(enc.text, name, row[i]);
    } else if (!name.empty()) {
      appendPair(enc.text, name, "");
    }
  }
  return enc;
}

std::string fullRowKey(std::string_view table, std::string_view keyPart) {
  std::string key;
  key.reserve(table.size() + 1 + keyPart.size());
  key.append(table);
  key.push_back('.');
  key.append(keyPart);
  return key;
}

std::vector<std::pair<std::string, std::string>> parseKeyPart(std::string_view keyPart) {
  std::vector<std::pair<std::string, std::string>> pairs;
  forEachKeyPair(keyPart, [&](std::string_view name, std::string_view raw) {
    pairs.emplace_back(std::string(name), unescapeRowVal(raw));
  });
  return pairs;
}

std::string indexKeyForRow(std::string_view indexName, std::string_view table,
                           const std::vector<std::string>& columns, const TextValues& row) {
  // The table name and its dot are cut off by length alone, so indexName must begin with them:
  // users.city.zip with table users leaves city.zip.
  std::string_view rest =
      indexName.size() > table.size() ? indexName.substr(table.size() + 1) : std::string_view();
  std::string key;
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t dot = rest.find('.', start);
    std::string_view col =
        rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!first) key.push_back('|');
    first = false;
    // Values go in unescaped. For columns city and zip, a row with city Rome and no zip gives
    // Rome, a bar and the NULL marker.
    key += getValue(row, columns, col);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return key;
}

uint64_t rowDocId(std::string_view fullKey) {
  uint64_t h = 0;
  // Reading bytes as unsigned char makes those from 0x80 up add 128 to 255 whether or not plain
  // char is signed. For "ab" the result is 97 * 31 + 98 = 3105.
  for (unsigned char b : fullKey) h = h * 31 + b;
  return h;
}

}  // namespace velmora
