// The planning of row updates shared by UPDATE and MERGE's update branch:
// each stored row's rewrite (moving it when its primary key changes), its
// UPDATE policies, its foreign-key actions, and at the end the constraint
// test of all new rows, before anything is written.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/write/fk_actions.h"
#include "velmoradb/exec/write/row_change.h"

namespace velmora {

class RowUpdater {
 public:
  RowUpdater(ExecutionContextPtr ctx, TableDef def);

  // Plans rewriting the row stored under `fullKey` (as the plan leaves it)
  // with `updates`. A row that is gone, or that the current user's UPDATE
  // policies refuse (before or after the change), is left out. Answers the
  // failure message of its foreign-key actions, or the empty text.
  // `storedText` and `storedRow`, when given, are the row's text and its row
  // as the statement read them from the store: used while the plan has not
  // touched the row, instead of reading and decoding it again.
  std::string add(const std::string& fullKey, const ColumnUpdates& updates,
                  const std::string* storedText = nullptr, const ValueRow* storedRow = nullptr);
  // The constraint test of every planned new row (UNIQUE and key tests not
  // counting the rows being rewritten); the failure message or empty.
  // `alongside` are rows written by the same statement (MERGE's inserts,
  // already validated on their own, in the table's declared column order):
  // the new rows may share no key or UNIQUE value with them.
  std::string validate(const std::vector<TextValues>& alongside = {});
  // The full keys of the stored rows the plan rewrites.
  const std::unordered_set<std::string>& rewrittenKeys() const { return rewritten_; }
  // The table's declared column names, in order.
  const std::vector<std::string>& declaredColumns() const { return declared_; }
  WritePlan& plan() { return plan_; }

 private:
  ExecutionContextPtr ctx_;
  TableDef def_;
  std::vector<std::string> declared_;
  WritePlan plan_;
  ForeignKeyPlanner fk_;
  std::vector<TextValues> newRows_;
  std::unordered_set<std::string> rewritten_;
};

}  // namespace velmora
