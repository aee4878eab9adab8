// Mapping a search hit's document id back to the row id text of a table
// row, by a scan of the table (declared with the vector texts in
// rows/vector_text.h).
#include "velmoradb/exec/rows/row_format.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/operators/table_scan.h"
#include "velmoradb/exec/rows/vector_text.h"

namespace velmora {

std::string findRealIdByDocId(const ExecutionContextPtr& ctx, std::string_view table,
                              uint64_t docId) {
  const std::string name(table);
  for (const ValueRow& row : execScan(ctx, name)) {
    auto it = row.find("$key");
    if (it == row.end()) continue;
    std::string keyPart = valueToString(it->second);
    if (rowDocId(fullRowKey(name, keyPart)) == docId) return realIdFromKey(keyPart);
  }
  return "";
}

}  // namespace velmora
