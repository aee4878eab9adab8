// Planning of row updates.
#include "velmoradb/exec/write/row_updater.h"

#include "velmoradb/exec/write/constraints.h"
#include "velmoradb/exec/write/privileges.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/operators/table_scan.h"

namespace velmora {

namespace {

// Tries the exact spelling first and scans with sameColumnName only when that misses. A column
// absent from the row comes back as the NULL marker, so it reads as NULL.
std::string textOf(const ValueRow& row, const std::string& column) {
  auto it = row.find(column);
  if (it != row.end()) return valueToString(it->second);
  for (const auto& [name, value] : row)
    if (sameColumnName(name, column)) return valueToString(value);
  return std::string(kNullMarker);
}

}  // namespace

// fk_ is built from the members ctx_ and plan_, so both must stay declared before it in the class.
RowUpdater::RowUpdater(ExecutionContextPtr ctx, TableDef def)
    : ctx_(std::move(ctx)), def_(std::move(def)), fk_(ctx_, plan_) {
  for (const auto& c : def_.columns) declared_.push_back(c.name);
}

std::string RowUpdater::add(const std::string& fullKey, const ColumnUpdates& updates,
                            const std::string* storedText, const ValueRow* storedRow) {
  const std::string& table = def_.name;
  std::optional<std::string> read;
  ValueRow decoded;
  // Once the plan has touched the row, the caller's text is out of date. Building on it would lose
  // the earlier planned change, so the row is read back through the plan instead.
  const std::string* text = plan_.touches(fullKey) ? nullptr : storedText;
  const ValueRow* oldRowOf = text ? storedRow : nullptr;
  if (!text) {
    read = plan_.current(ctx_, fullKey);
    if (!read) return "";
    text = &*read;
  }
  if (!oldRowOf) {
    decoded = decodeEntry(table, fullKey, *text);
    oldRowOf = &decoded;
  }
  const ValueRow& oldRow = *oldRowOf;
  if (!passesPolicy(ctx_, table, "UPDATE", oldRow)) return "";
  RowChange change = planRewrite(ctx_, def_, fullKey, *text, updates);
  ValueRow newRow = decodeEntry(table, change.newKey, change.newText);
  // Both policy tests come before anything is recorded, so a refused row leaves the plan, newRows_
  // and rewritten_ as they were.
  if (!checkWithCheckPolicies(ctx_, table, "UPDATE", newRow)) return rowPolicyRefusal(table);
  TextValues values;
  // Values follow the order of declared_, because validate passes declared_ as the column list for
  // these rows.
  for (const auto& name : declared_) values.push_back(textOf(newRow, name));
  newRows_.push_back(std::move(values));
  rewritten_.insert(fullKey);
  plan_.add(std::move(change));
  std::vector<std::string> assigned;
  for (const auto& [column, value] : updates) assigned.push_back(column);
  // A failure message comes back after the row has entered the plan, and nothing is taken out
  // again.
  return fk_.onUpdate(table, oldRow, newRow, assigned);
}

std::string RowUpdater::validate(const std::vector<TextValues>& alongside) {
  // A row may refer to a parent the same statement moves to a new key (a
  // table that refers to itself, renumbered in one UPDATE).
  const std::unordered_set<std::string> arriving = plan_.movedKeys();
  ValidationResult valid = validateConstraints(ctx_, def_.name, declared_, newRows_, false, &rewritten_, &arriving);
  if (!valid.success || alongside.empty() || newRows_.empty()) return valid.message;
  // The other rows were tested against the store already; what is left is
  // a clash between them and the rewritten rows.
  std::vector<TextValues> together = newRows_;
  // With two rewritten rows and three inserted ones, this second test sees all five together, so a
  // key shared across the groups shows up.
  together.insert(together.end(), alongside.begin(), alongside.end());
  valid = validateConstraints(ctx_, def_.name, declared_, together, false, &rewritten_, &arriving);
  return valid.success ? "" : valid.message;
}

}  // namespace velmora
