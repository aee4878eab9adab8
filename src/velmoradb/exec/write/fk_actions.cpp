// Planning of foreign-key actions.
#include "velmoradb/exec/write/fk_actions.h"

#include <algorithm>

#include "velmoradb/exec/catalog/plan_catalog.h"
#include "velmoradb/exec/write/privileges.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/operators/table_scan.h"
#include "velmoradb/exec/write/txn_view.h"

namespace velmora {

namespace {

// A column the row lacks reads as the null marker, so the callers' isNull test also covers absent
// columns.
std::string textOf(const ValueRow& row, const std::string& column) {
  auto it = row.find(column);
  return it == row.end() ? std::string(kNullMarker) : valueToString(it->second);
}

std::string referencedBy(const std::string& table, const std::string& column) {
  return "FOREIGN KEY violation: row is referenced by " + table + "." + column;
}

}  // namespace

// Each Reference points at a ColumnDef inside ctx_->tables, so those definitions must stay in
// place while act uses the result. A table that references itself is listed too.
std::vector<ForeignKeyPlanner::Reference> ForeignKeyPlanner::referencesTo(const std::string& table,
                                                                          const std::string& column) const {
  std::vector<Reference> refs;
  for (const auto& [name, def] : ctx_->tables)
    for (const ColumnDef& col : def.columns)
      if (col.refTable == table && col.refColumn == column) refs.push_back(Reference{name, &col});
  return refs;
}

// An unmoved row is looked up in the plan by its key, a moved one through its change. If a later
// action gave that change another newKey, this PlannedRow is stale and counts as gone, just like a
// removed one.
std::optional<std::string> ForeignKeyPlanner::currentText(const PlannedRow& row) const {
  if (!row.moved) return plan_.current(ctx_, row.key);
  const RowChange& c = plan_.changes()[*row.moved];
  if (c.remove || c.newKey != row.key) return std::nullopt;
  return c.newText;
}

// Settled marks are kept under the original key, so they hold after a move: for a row taken from
// t.1 to t.5 this answers t.1.
std::string ForeignKeyPlanner::originOf(const PlannedRow& row) const {
  return row.moved ? plan_.changes()[*row.moved].oldKey : row.key;
}

std::vector<ForeignKeyPlanner::PlannedRow> ForeignKeyPlanner::referencingRows(const std::string& table,
                                                                               const std::string& column,
                                                                               const std::string& value) {
  // The store is scanned once per child table and the entries are reused. The cached text may be
  // outdated by then, so only the keys are taken from it and currentText supplies the text.
  auto it = scans_.find(table);
  if (it == scans_.end()) it = scans_.emplace(table, scanEntries(ctx_, table + ".")).first;
  std::vector<PlannedRow> candidates;
  for (const auto& [key, storedText] : it->second) candidates.push_back(PlannedRow{key, "", std::nullopt});
  // Rows moved by the plan now live under keys the cached scan may lack, so they join as
  // candidates carrying their change index.
  for (size_t index : plan_.movedRows(table))
    candidates.push_back(PlannedRow{plan_.changes()[index].newKey, "", index});
  std::vector<PlannedRow> out;
  for (PlannedRow& row : candidates) {
    std::optional<std::string> text = currentText(row);
    // Skipping settled values keeps one statement from chaining. If parents go 1 to 2 and 2 to 3,
    // a child holding 1 is rewritten to 2 by the first action, and the second, looking for 2, must
    // not carry it on to 3.
    if (!text || plan_.settled(originOf(row), column)) continue;
    ValueRow decoded = decodeEntry(table, row.key, *text);
    auto v = decoded.find(column);
    if (v == decoded.end() || valueToString(v->second) != value) continue;
    row.text = std::move(*text);
    out.push_back(std::move(row));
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
  // An action word outside these four plans nothing and refuses nothing.
  if (!restrict && !cascade && !setNull) return "";
  std::vector<PlannedRow> rows = referencingRows(child, col.name, oldValue);
  // Without referencing rows even RESTRICT lets the change through, and neither the depth limit
  // nor privileges are tested. A cycle of cascades therefore ends normally once no rows are left
  // to find.
  if (rows.empty()) return "";
  if (restrict) return referencedBy(child, col.name);
  if (depth >= kMaxStatementDepth)
    return "Foreign-key actions nest more than " + std::to_string(kMaxStatementDepth) + " levels deep at " + child +
           "." + col.name;
  if (setNull && col.notNull) return "NOT NULL constraint violated for column '" + col.name + "'";
  // A null newValue means the parent row is being deleted. CASCADE then removes the child, while
  // with a newValue it rewrites the child's column; SET NULL rewrites in both cases.
  const bool deleting = cascade && !newValue;
  if (!hasPrivilege(ctx_, child, deleting ? "DELETE" : "UPDATE")) return referencedBy(child, col.name);
  const TableDef def = getTableDef(ctx_, child);
  for (const PlannedRow& found : rows) {
    // The text is read again for each row because the recursion for an earlier row may have
    // rewritten or removed this one, for example in a table that references itself.
    std::optional<std::string> text = currentText(found);
    if (!text) continue;  // gone through an earlier action of this plan
    ValueRow oldRow = decodeEntry(child, found.key, *text);
    if (deleting) {
      if (!passesPolicy(ctx_, child, "DELETE", oldRow)) return referencedBy(child, col.name);
      // A row that already has a move in the plan gets that change amended, so one stored row does
      // not end up with two competing changes.
      if (found.moved) {
        plan_.amendMoved(*found.moved, "", "", true);
      } else {
        RowChange c;
        c.table = child;
        c.oldKey = found.key;
        c.oldText = *text;
        c.remove = true;
        c.counted = false;
        plan_.add(std::move(c));
      }
      // The removal is planned before descending, so a reference cycle leading back to this row
      // finds it gone and stops. On failure the changes planned so far stay in plan_; nothing here
      // takes them back.
      std::string failure = onDelete(child, oldRow, depth + 1);
      if (!failure.empty()) return failure;
      continue;
    }
    // Dereferencing newValue holds here because a CASCADE without one took the deleting branch
    // above.
    RowChange c = planRewrite(ctx_, def, found.key, *text, {{col.name, setNull ? std::string(kNullMarker) : *newValue}});
    c.counted = false;
    ValueRow newRow = decodeEntry(child, c.newKey, c.newText);
    // The UPDATE policy is tested on the row before the change, the check policies on the row
    // after it.
    if (!passesPolicy(ctx_, child, "UPDATE", oldRow) || !checkWithCheckPolicies(ctx_, child, "UPDATE", newRow))
      return referencedBy(child, col.name);
    // Settling comes before the recursive onUpdate, so a nested action on the same column passes
    // over the value just written.
    plan_.settle(originOf(found), col.name);
    if (found.moved) {
      plan_.amendMoved(*found.moved, c.newKey, c.newText, false);
    } else {
      plan_.add(std::move(c));
    }
    // Only the rewritten column is passed as assigned, so the next level follows references to
    // that column alone.
    std::string failure = onUpdate(child, oldRow, newRow, {col.name}, depth + 1);
    if (!failure.empty()) return failure;
  }
  return "";
}

std::string ForeignKeyPlanner::onDelete(const std::string& table, const ValueRow& row, int depth) {
  auto it = ctx_->tables.find(table);
  if (it == ctx_->tables.end() || !referenced(table)) return "";
  std::vector<std::string> seen;
  for (const auto& [name, def] : ctx_->tables) {
    for (const ColumnDef& col : def.columns) {
      if (col.refTable != table || row.find(col.refColumn) == row.end()) continue;
      // referencesTo gathers every child column for one parent column, so each parent column is
      // handled once. If two child tables both reference id, the first match serves both and the
      // second is skipped here.
      if (std::find(seen.begin(), seen.end(), col.refColumn) != seen.end()) continue;
      seen.push_back(col.refColumn);
      std::string value = textOf(row, col.refColumn);
      // A NULL parent value is referenced by no row, so no action is set off.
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

// The answer is cached for the planner's lifetime, which relies on the table definitions not
// changing meanwhile. It spares rows of unreferenced tables the walk over all columns.
bool ForeignKeyPlanner::referenced(const std::string& table) {
  auto [it, fresh] = referenced_.try_emplace(table, false);
  if (fresh) {
    for (const auto& [name, def] : ctx_->tables)
      for (const ColumnDef& col : def.columns)
        if (col.refTable == table) it->second = true;
  }
  return it->second;
}

std::string ForeignKeyPlanner::onUpdate(const std::string& table, const ValueRow& oldRow, const ValueRow& newRow,
                                        const std::vector<std::string>& assigned, int depth) {
  if (!referenced(table)) return "";
  for (const std::string& column : assigned) {
    // Assigned columns that the old row lacks, or holds as NULL, had no references to carry along.
    if (oldRow.find(column) == oldRow.end()) continue;
    std::string oldValue = textOf(oldRow, column);
    if (isNull(oldValue)) continue;
    std::string newValue = textOf(newRow, column);
    for (const Reference& ref : referencesTo(table, column)) {
      std::string action = ref.column->onUpdate.empty() ? "RESTRICT" : ref.column->onUpdate;
      // newValue is passed by address to mark an update; it outlives the call, nested levels
      // included.
      std::string failure = act(ref, action, oldValue, &newValue, depth);
      if (!failure.empty()) return failure;
    }
  }
  return "";
}

}  // namespace velmora
