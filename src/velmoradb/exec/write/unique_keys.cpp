// The UNIQUE test of rows against the table's UNIQUE indexes.
#include "velmoradb/exec/write/unique_keys.h"

#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/write/txn_view.h"

namespace velmora {

// Tests rows about to be written against the table's UNIQUE column lists and words the refusal.
// uniqueIndexViolation gathers the lists, joins each row's values for a list into one key, and
// looks that key up first among the batch's earlier rows, then among the live index entries. The
// first duplicate ends the test with the text from duplicateMessage; nothing is written here.
std::string joined(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

std::string duplicateMessage(const std::vector<std::string>& values, const std::vector<std::string>& columns) {
  if (columns.size() == 1)
    return "UNIQUE constraint violated: duplicate '" + values[0] + "' for column '" + columns[0] + "'";
  return "UNIQUE constraint violated: duplicate '" + joined(values, ", ") + "' for columns '" + joined(columns, ", ") +
         "'";
}

bool anyNull(const std::vector<std::string>& values) {
  for (const auto& v : values)
    if (isNull(v)) return true;
  return false;
}

std::string uniqueIndexViolation(const ExecutionContextPtr& ctx, const TableDef& def,
                                 const std::vector<std::string>& columns, const std::vector<TextValues>& rows,
                                 const std::unordered_set<std::string>* rewrittenKeys) {
  // Copied, because the columns of the table's UNIQUE indexes are appended to it below.
  std::vector<std::vector<std::string>> constraints = def.uniqueKeys;
  for (const auto& [n, d] : ctx->indexDefs)
    if (d.unique && d.table == def.name) constraints.push_back(d.columns);
  if (constraints.empty()) return "";
  // One key set per constraint, so that equal values under different constraints do not clash.
  std::vector<std::unordered_set<std::string>> batch(constraints.size());
  for (const auto& row : rows) {
    for (size_t i = 0; i < constraints.size(); ++i) {
      std::vector<std::string> values;
      for (const auto& c : constraints[i]) values.push_back(getValue(row, columns, c));
      if (anyNull(values)) continue;
      std::string key = joined(values, "|");
      bool dup = batch[i].count(key) > 0;
      if (!dup) {
        auto idx = ctx->btreeIndexes.find(def.name + "." + joined(constraints[i], "."));
        if (idx != ctx->btreeIndexes.end() && idx->second) {
          // An UPDATE that leaves a row's value as it was meets that row's own entry here, which
          // rewrittenKeys excuses.
          for (const RowRef& ref : liveIndexEntries(*ctx, idx->second, key))
            if (!rewrittenKeys || !rewrittenKeys->count(ref.rowKey())) dup = true;
        }
      }
      if (dup) return duplicateMessage(values, constraints[i]);
      batch[i].insert(std::move(key));
    }
  }
  return "";
}

}  // namespace velmora
