// Stored row text and row-key parts: decoding, encoding with the row writer
// and decoding again gives the same names and values. The first line of the
// input is read as a key part, the rest as row text.
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/exec/rows/row_format.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/operators/table_scan.h"

using namespace velmora;

namespace {

// A name the writers can store unchanged: the readers split at these
// characters and trim blanks off names.
bool writableName(const std::string& name) {
  if (name.empty() || trimBlanks(name).size() != name.size()) return false;
  return name.find_first_of(",=:\\") == std::string::npos;
}

bool clashes(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (sameColumnName(n, name)) return true;
  return false;
}

void checkKeyPart(std::string_view keyPart) {
  std::vector<std::pair<std::string, std::string>> pairs = parseKeyPart(keyPart);
  TableDef def;
  def.name = "t";
  TextValues values;
  std::vector<std::pair<std::string, std::string>> kept;
  for (auto& [name, value] : pairs) {
    if (!writableName(name) || clashes(def.primaryKey, name)) continue;
    def.primaryKey.push_back(name);
    values.push_back(value);
    kept.emplace_back(name, value);
  }
  if (kept.empty()) return;
  EncodedRow enc = encodeRow(def, def.primaryKey, values);
  fuzz::check(enc.text.empty(), "key columns leaked into the row text: " + enc.text);
  fuzz::check(parseKeyPart(enc.keyPart) == kept, "key part does not read back: " + enc.keyPart);
}

void checkRowText(std::string_view text) {
  TextRow decoded = parseRowData(text);
  // The writer keys the row by the primary key; every other column goes to the text.
  TableDef def;
  def.name = "t";
  def.primaryKey = {"k"};
  std::vector<std::string> columns = {"k"};
  TextValues values = {"1"};
  TextRow kept;
  for (const auto& [name, value] : decoded) {
    if (!writableName(name) || sameColumnName(name, "k") || clashes(columns, name)) continue;
    columns.push_back(name);
    values.push_back(value);
    kept.emplace(name, value);
  }
  EncodedRow enc = encodeRow(def, columns, values);
  fuzz::check(parseRowData(enc.text) == kept, "row text does not read back: " + enc.text);
  ValueRow row = decodeStoredRow(enc.keyPart, enc.text);
  for (const auto& [name, value] : kept) {
    if (name[0] == '$') continue;  // "$key" and "$value" belong to the scan
    auto it = row.find(name);
    fuzz::check(it != row.end() && it->second.kind() == ValueKind::vkString && it->second.strVal() == value,
                "stored row lost column " + name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<std::string_view> parts = fuzz::splitInput(fuzz::asText(data, size), "\n", 2);
  checkKeyPart(parts[0]);
  checkRowText(parts.size() > 1 ? parts[1] : parts[0]);
  // The scan's decoder reads any pair of texts without failing.
  decodeStoredRow(parts[0], parts.size() > 1 ? parts[1] : std::string_view());
  return 0;
}
