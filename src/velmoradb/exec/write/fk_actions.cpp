// Planning of foreign-key actions.
#include "velmoradb/exec/write/fk_actions.h"

#include <algorithm>

#include "velmoradb/exec/plan_catalog.h"
#include "velmoradb/exec/privileges.h"
#include "velmoradb/exec/row_values.h"
#include "velmoradb/exec/table_scan.h"
#include "velmoradb/exec/write/txn_view.h"

namespace velmora {

namespace {

std::string textOf(const ValueRow& row, const std::string& column) {
  auto it = row.find(column);
  return it == row.end() ? std::string(kNullMarker) : valueToString(it->second);
}

std::string referencedBy(const std::string& table, const std::string& column) {
  return "FOREIGN KEY violation: row is referenced by " + table + "." + column;
}

}  // namespace

std::vector<ForeignKeyPlanner::Reference> ForeignKeyPlanner::referencesTo(const std::string& table,
                                                                          const std::string& column) const {
  std::vector<Reference> refs;
  for (const auto& [name, def] : ctx_->tables)
    for (const ColumnDef& col : def.columns)
      if (col.refTable == table && col.refColumn == column) refs.push_back(Reference{name, &col});
  return refs;
}

std::vector<KeyValue> ForeignKeyPlanner::referencingRows(const std::string& table, const std::string& column,
                                                         const std::string& value) {
  auto it = scans_.find(table);
  if (it == scans_.end()) it = scans_.emplace(table, scanEntries(ctx_, table + ".")).first;
  std::vector<KeyValue> out;
  for (const auto& [key, storedText] : it->second) {
    std::optional<std::string> text = plan_.current(ctx_, key);
    if (!text) continue;
    ValueRow row = decodeEntry(table, key, *text);
    auto v = row.find(column);
    if (v != row.end() && valueToString(v->second) == value) out.emplace_back(key, *text);
  }
  return out;
}

std::string ForeignKeyPlanner::act(const Reference& ref, const std::string& action, const std::string& oldValue,
                                   const std::string* newValue, int depth) {
  const std::string& child = ref.childTable;
  const ColumnDef& col = *ref.column;
  bool restrict = action == "RESTRICT" || action == "NO ACTION";
  bool cascade = action == "CASCADE";
  bool setNull = action == "SET NULL";
  if (!restrict && !cascade && !setNull) return "";
  std::vector<KeyValue> rows = referencingRows(child, col.name, oldValue);
  if (rows.empty()) return "";
  if (restrict) return referencedBy(child, col.name);
  if (depth >= kMaxStatementDepth)
    return "Foreign-key actions nest more than " + std::to_string(kMaxStatementDepth) + " levels deep at " + child +
           "." + col.name;
  if (setNull && col.notNull) return "NOT NULL constraint violated for column '" + col.name + "'";
  const bool deleting = cascade && !newValue;
  if (!hasPrivilege(ctx_, child, deleting ? "DELETE" : "UPDATE")) return referencedBy(child, col.name);
  const TableDef def = getTableDef(ctx_, child);
  for (const auto& [key, text] : rows) {
    if (!plan_.current(ctx_, key)) continue;  // gone through an earlier action of this plan
    ValueRow oldRow = decodeEntry(child, key, text);
    if (deleting) {
      if (!passesPolicy(ctx_, child, "DELETE", oldRow)) return referencedBy(child, col.name);
      RowChange c;
      c.table = child;
      c.oldKey = key;
      c.oldText = text;
      c.remove = true;
      c.counted = false;
      plan_.add(std::move(c));
      std::string failure = onDelete(child, oldRow, depth + 1);
      if (!failure.empty()) return failure;
      continue;
    }
    RowChange c = planRewrite(ctx_, def, key, text, {{col.name, setNull ? std::string(kNullMarker) : *newValue}});
    c.counted = false;
    ValueRow newRow = decodeEntry(child, c.newKey, c.newText);
    if (!passesPolicy(ctx_, child, "UPDATE", oldRow) || !checkWithCheckPolicies(ctx_, child, "UPDATE", newRow))
      return referencedBy(child, col.name);
    if (c.newKey != c.oldKey && plan_.current(ctx_, c.newKey))
      return "UNIQUE constraint violated: duplicate key '" + textOf(newRow, col.name) + "'";
    plan_.add(std::move(c));
    std::string failure = onUpdate(child, oldRow, newRow, {col.name}, depth + 1);
    if (!failure.empty()) return failure;
  }
  return "";
}

std::string ForeignKeyPlanner::onDelete(const std::string& table, const ValueRow& row, int depth) {
  auto it = ctx_->tables.find(table);
  if (it == ctx_->tables.end()) return "";
  std::vector<std::string> seen;
  for (const auto& [name, def] : ctx_->tables) {
    for (const ColumnDef& col : def.columns) {
      if (col.refTable != table || row.find(col.refColumn) == row.end()) continue;
      if (std::find(seen.begin(), seen.end(), col.refColumn) != seen.end()) continue;
      seen.push_back(col.refColumn);
      std::string value = textOf(row, col.refColumn);
      if (isNull(value)) continue;
      for (const Reference& ref : referencesTo(table, col.refColumn)) {
        std::string action = ref.column->onDelete.empty() ? "RESTRICT" : ref.column->onDelete;
        std::string failure = act(ref, action, value, nullptr, depth);
        if (!failure.empty()) return failure;
      }
    }
  }
  return "";
}

std::string ForeignKeyPlanner::onUpdate(const std::string& table, const ValueRow& oldRow, const ValueRow& newRow,
                                        const std::vector<std::string>& assigned, int depth) {
  for (const std::string& column : assigned) {
    if (oldRow.find(column) == oldRow.end()) continue;
    std::string oldValue = textOf(oldRow, column);
    if (isNull(oldValue)) continue;
    std::string newValue = textOf(newRow, column);
    for (const Reference& ref : referencesTo(table, column)) {
      std::string action = ref.column->onUpdate.empty() ? "RESTRICT" : ref.column->onUpdate;
      std::string failure = act(ref, action, oldValue, &newValue, depth);
      if (!failure.empty()) return failure;
    }
  }
  return "";
}

}  // namespace velmora
