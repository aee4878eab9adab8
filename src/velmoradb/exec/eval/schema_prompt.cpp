// schema_prompt: the CREATE TABLE text and its comment sections.
#include "velmoradb/exec/eval/schema_prompt.h"

#include <vector>

#include "velmoradb/exec/eval/ai_builtins.h"
#include "velmoradb/exec/catalog/grants.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/operators/table_scan.h"

namespace velmora {

namespace {

// The scan callback in schemaPromptText compares against this after storing a row, so it is the
// exact maximum of sample lines.
constexpr size_t kSampleRows = 5;

// A column is a key column if its own flag is set or the table's primaryKey list holds its exact
// name; either one is enough.
bool isKeyColumn(const TableDef& def, const ColumnDef& c) {
  if (c.isPrimaryKey) return true;
  for (const std::string& k : def.primaryKey)
    if (k == c.name) return true;
  return false;
}

std::string columnLine(const TableDef& def, const ColumnDef& c) {
  std::string line = "  " + c.name + " " + c.type;
  if (isKeyColumn(def, c)) line += " PRIMARY KEY";
  if (c.notNull) line += " NOT NULL";
  if (c.autoIncrement) line += " AUTO_INCREMENT";
  if (!c.refTable.empty()) line += " REFERENCES " + c.refTable + "(" + c.refColumn + ")";
  return line;
}

// Walks the definition's columns, not the row's entries, so each sample line has the same columns
// in table order. A column the row lacks prints as kNullText, and a row entry outside the
// definition is left out.
std::string sampleLine(const TableDef& def, const ValueRow& row) {
  std::string line = "-- ";
  bool first = true;
  for (const ColumnDef& c : def.columns) {
    if (!first) line += ", ";
    first = false;
    auto cell = row.find(c.name);
    line += c.name + "=" + (cell == row.end() ? std::string(kNullText) : valueToString(cell->second));
  }
  return line + "\n";
}

// Needs a map ordered by key: keys sharing the prefix are then adjacent, so the walk starts at
// lower_bound and ends at the first key without it. Only keys are read, which lets one template
// serve maps of different index types.
template <typename Map>
void addIndexNames(const Map& indexes, const std::string& prefix, const char* tag, std::vector<std::string>& out) {
  for (auto it = indexes.lower_bound(prefix); it != indexes.end() && it->first.compare(0, prefix.size(), prefix) == 0;
       ++it)
    out.push_back(tag + it->first);
}

}  // namespace

// Dereferences ctx unchecked and tests no table privilege itself; evalSchemaPrompt does both
// before calling.
std::string schemaPromptText(const ExecutionContextPtr& ctx, const TableDef& def) {
  std::string text = "CREATE TABLE " + def.name + " (\n";
  for (size_t i = 0; i < def.columns.size(); ++i)
    text += columnLine(def, def.columns[i]) + (i + 1 < def.columns.size() ? ",\n" : "\n");
  // No newline follows here, because each optional section brings its own leading one; with no
  // sections the text ends at ");".
  text += ");";

  std::vector<ValueRow> samples;
  // The row is stored before the test, so the fifth push makes 5 < 5 false and ends the scan.
  scanTableRows(ctx, def.name, [&](ValueRow&& r) {
    samples.push_back(std::move(r));
    return samples.size() < kSampleRows;
  });
  if (!samples.empty()) {
    text += "\n\n-- Sample data:\n";
    for (const ValueRow& r : samples) text += sampleLine(def, r);
  }

  // The dot keeps tables with a common beginning apart: "user." does not match the key "users.id".
  const std::string prefix = def.name + ".";
  std::vector<std::string> indexes;
  addIndexNames(ctx->btreeIndexes, prefix, "", indexes);
  addIndexNames(ctx->vectorIndexes, prefix, "HNSW: ", indexes);
  if (!indexes.empty()) {
    text += "\n-- Indexes: ";
    for (size_t i = 0; i < indexes.size(); ++i) text += (i ? ", " : "") + indexes[i];
  }

  auto policies = ctx->policies.find(def.name);
  if (policies != ctx->policies.end() && !policies->second.empty()) {
    text += "\n-- RLS Policies:\n";
    for (const Policy& p : policies->second) text += "-- CREATE POLICY " + p.name + " FOR " + p.command + "\n";
  }

  if (!def.foreignKeys.empty()) {
    text += "\n-- Foreign Keys:\n";
    for (const ForeignKeyDef& fk : def.foreignKeys)
      text += "-- " + fk.refTable + "(" + fk.refColumn + ") ON DELETE " + fk.onDelete + "\n";
  }
  return text;
}

std::string evalSchemaPrompt(const IRExpr& call, const ExecutionContextPtr& ctx, const EvalRow& row) {
  if (call.irFuncArgs.empty()) return "";
  // Evaluated before the ctx check because the not-found text names the table.
  std::string table = callArgText(call, 0, ctx, row);
  if (!ctx) return "Table '" + table + "' not found";
  // A table the user holds no privilege on answers as one that does not exist.
  auto found = ctx->tables.find(table);
  if (found == ctx->tables.end() || !holdsSomePrivilege(*ctx, table)) return "Table '" + table + "' not found";
  return schemaPromptText(ctx, found->second);
}

}  // namespace velmora
