// Foreign-key actions of UPDATE and DELETE, planned before anything is
// written: the child rows that ON DELETE / ON UPDATE CASCADE and SET NULL
// change (through every level), and the refusals of RESTRICT and NO ACTION.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/write/row_change.h"

namespace velmora {

// Plans into `plan` the actions that a change of rows of parent tables sets
// off. The search for referencing rows reads every stored row (the open
// transaction's writes included, and as the plan leaves them), whatever the
// current user's policies. Each method answers the failure message, or the
// empty text when the change may go ahead. A refusal: "FOREIGN KEY
// violation: row is referenced by <child>.<column>" (RESTRICT, NO ACTION, no
// action, or a child write the current user may not make), the NOT NULL
// message for SET NULL into a NOT NULL column, or a nesting-limit message.
class ForeignKeyPlanner {
 public:
  ForeignKeyPlanner(ExecutionContextPtr ctx, WritePlan& plan) : ctx_(std::move(ctx)), plan_(plan) {}

  // `row` (as read) of `table` is about to be deleted.
  std::string onDelete(const std::string& table, const ValueRow& row, int depth = 0);
  // `oldRow` of `table` becomes `newRow`; `assigned` are the columns the
  // statement assigns (an assigned referenced column acts even when its
  // value stays the same).
  std::string onUpdate(const std::string& table, const ValueRow& oldRow, const ValueRow& newRow,
                       const std::vector<std::string>& assigned, int depth = 0);

 private:
  struct Reference {
    std::string childTable;
    const ColumnDef* column;
  };
  // A row as the plan leaves it: stored under `key` (the plan may have
  // rewritten it in place), or moved there by the change `moved`.
  struct PlannedRow {
    std::string key;
    std::string text;
    std::optional<size_t> moved;
  };
  std::vector<Reference> referencesTo(const std::string& table, const std::string& column) const;
  // Rows of `table` whose `column` holds exactly `value` as a reference made
  // before the statement: rows the plan moved are searched too, and a value
  // an earlier action of the plan set is passed over.
  std::vector<PlannedRow> referencingRows(const std::string& table, const std::string& column,
                                          const std::string& value);
  // The row as the plan leaves it now, nullopt when it is gone.
  std::optional<std::string> currentText(const PlannedRow& row) const;
  // The key the row was stored under before the plan.
  std::string originOf(const PlannedRow& row) const;
  std::string act(const Reference& ref, const std::string& action, const std::string& oldValue,
                  const std::string* newValue, int depth);

  // Whether a column of any table references `table` (worked out once).
  bool referenced(const std::string& table);

  ExecutionContextPtr ctx_;
  WritePlan& plan_;
  std::map<std::string, bool> referenced_;
  std::map<std::string, std::vector<KeyValue>> scans_;  // child table -> entries at first sight
};

}  // namespace velmora
