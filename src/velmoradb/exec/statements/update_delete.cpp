// UPDATE and DELETE.
#include "velmoradb/exec/statements/update_delete.h"

#include <exception>
#include <optional>

#include "velmoradb/exec/catalog/plan_catalog.h"
#include "velmoradb/exec/eval/row_condition.h"
#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/operators/table_scan.h"
#include "velmoradb/exec/operators/row_stream.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/statements/insert_stmt.h"
#include "velmoradb/exec/statements/returning.h"
#include "velmoradb/exec/write/candidate_rows.h"
#include "velmoradb/exec/write/fk_actions.h"
#include "velmoradb/exec/write/privileges.h"
#include "velmoradb/exec/write/row_change.h"
#include "velmoradb/exec/write/row_insert.h"
#include "velmoradb/exec/write/row_updater.h"
#include "velmoradb/exec/write/triggers.h"
#include "velmoradb/exec/write/txn_view.h"
#include "velmoradb/plan/lower_expr.h"

namespace velmora {

namespace {

bool isLiteral(const Node& n) {
  switch (n.kind) {
    case NodeKind::nkStringLit:
    case NodeKind::nkIntLit:
    case NodeKind::nkFloatLit:
    case NodeKind::nkBoolLit:
    case NodeKind::nkNullLit: return true;
    default: return false;
  }
}

}  // namespace

std::vector<Assignment> assignments(const ExecutionContextPtr& ctx, const Nodes& set, const TableDef& def,
                                    const std::string& table, const std::string& alias) {
  std::vector<Assignment> out;
  for (const NodePtr& n : set) {
    if (!n || n->kind != NodeKind::nkBinOp || n->binOp() != BinOpKind::bkAssign) continue;
    const NodePtr& left = n->binLeft();
    const NodePtr& right = n->binRight();
    if (!left || left->kind != NodeKind::nkIdent || !right) continue;
    Assignment a;
    a.column = left->identName();
    for (const auto& c : def.columns)
      if (sameColumnName(c.name, a.column)) a.column = c.name;
    if (isLiteral(*right)) {
      a.literal = valueText(ctx, right);
    } else {
      a.expr = table.empty() ? lowerExpr(right) : lowerExprOver(right, table, alias);
    }
    out.push_back(std::move(a));
  }
  return out;
}

ColumnUpdates evaluateAssignments(const ExecutionContextPtr& ctx, const std::vector<Assignment>& sets,
                                  const ValueRow& row) {
  ColumnUpdates updates;
  for (const auto& a : sets) updates.emplace_back(a.column, a.expr ? valueToString(evalExpr(a.expr, ctx, row)) : a.literal);
  return updates;
}

namespace {

bool conditionHolds(const ExecutionContextPtr& ctx, const IRExprPtr& cond, const ValueRow& row) {
  return !cond || valueToString(evalExpr(cond, ctx, row)) == "true";
}

// The rows an UPDATE or DELETE works through, in order. Found through the
// key or a UNIQUE index they are candidates, each still to be tested against
// the condition. When the whole table is read and the condition reads only
// the row, it is tested during the scan (`tested`), so only matching rows
// are held rather than the whole table; a failure of the condition ends the
// scan at that row and is raised (`failure`) once the rows before it are
// worked through, where it would have arisen row by row.
struct StatementRows {
  std::vector<ValueRow> rows;
  bool tested = false;
  std::exception_ptr failure;
  // Read straight from the store: each row's full key and stored text.
  std::vector<std::string> keys;
  std::vector<std::string> texts;

  bool matches(const ExecutionContextPtr& ctx, const IRExprPtr& cond, const ValueRow& row) const {
    return tested || conditionHolds(ctx, cond, row);
  }
  // The stored text of row `i` when it was read from the store under
  // `fullKey`; null when it was not.
  const std::string* storedText(size_t i, const std::string& fullKey) const {
    return i < keys.size() && keys[i] == fullKey ? &texts[i] : nullptr;
  }
  void raisePending() const {
    if (failure) std::rethrow_exception(failure);
  }
};

StatementRows statementRows(const ExecutionContextPtr& ctx, const std::string& table,
                            const NodePtr& condition, const IRExprPtr& cond) {
  StatementRows out;
  if (std::optional<std::vector<ValueRow>> keyed = keyedCandidateRows(ctx, table, condition)) {
    out.rows = std::move(*keyed);
    return out;
  }
  if (!exprReadsOnlyRow(cond.get())) {
    out.rows = execScan(ctx, table);
    return out;
  }
  out.tested = true;
  // A failure of the condition is kept for later; the scan ends there.
  const auto fast = RowCondition::compile(*ctx, cond.get());
  auto keep = [&](ValueRow& row) {
    try {
      return fast ? fast->holds(ctx.get(), row) : conditionHolds(ctx, cond, row);
    } catch (...) {
      out.failure = std::current_exception();
      return false;
    }
  };
  if (ctx->lsm && !ctx->cteResults.count(table) && isUnrestricted(*ctx) && ctx->outerRow.empty()) {
    // The rows as the scan makes them from the store's entries, each kept
    // with its key and text, so the rewrite needs no second read of them.
    const std::string prefix = table + ".";
    visitEntries(ctx, prefix, [&](std::string_view key, std::string_view text) {
      ValueRow row = decodeStoredRow(key.substr(prefix.size()), text);
      if (!keep(row)) return !out.failure;
      out.rows.push_back(std::move(row));
      out.keys.emplace_back(key);
      out.texts.emplace_back(text);
      return true;
    });
    return out;
  }
  scanTableRows(
      ctx, table,
      [&](ValueRow&& row) {
        if (!keep(row)) return !out.failure;
        out.rows.push_back(std::move(row));
        return true;
      },
      true);
  return out;
}

// Whether the table has a trigger `fireTriggers` would run for the timing
// and event: without one, its calls for every row can be left out.
bool hasTrigger(const TableDef& def, std::string_view timing, std::string_view event) {
  for (const TriggerDef& trigger : def.triggers)
    if (sameColumnName(trigger.timing, timing) && sameColumnName(trigger.event, event)) return true;
  return false;
}

ValueRow withoutPseudoColumns(ValueRow row) {
  for (auto it = row.begin(); it != row.end();) {
    if (!it->first.empty() && it->first[0] == '$') {
      it = row.erase(it);
    } else {
      ++it;
    }
  }
  return row;
}

// Writes the plan with the counted rows' triggers around it ("before" ones
// for every row first, "after" ones once all are written) and their change
// hook calls; answers the count, the written pairs and RETURNING.
void writePlan(const ExecutionContextPtr& ctx, const std::string& table, const char* event, uint8_t hookKind,
               const WritePlan& plan, const Nodes& returning, const TableDef& def, ExecResult& out) {
  std::string clash = plan.movedKeyClash(ctx);
  if (!clash.empty()) {
    out = errResult(clash);
    return;
  }
  std::vector<const RowChange*> counted;
  for (const RowChange& c : plan.changes())
    if (c.counted) counted.push_back(&c);
  if (hasTrigger(def, "before", event))
    for (size_t i = 0; i < counted.size(); ++i) fireTriggers(ctx, table, "before", event);
  std::vector<KeyValue> writes;
  try {
    applyPlan(ctx, plan, writes);
  } catch (const WriteRefusedError& refused) {
    out = errResult(refused.what());
    return;
  }
  // A "before" trigger may have added an "after" one.
  const bool afterTriggers = hasTrigger(getTableDef(ctx, table), "after", event);
  for (const RowChange* c : counted) {
    if (afterTriggers) fireTriggers(ctx, table, "after", event);
    if (ctx->onChange) {
      const std::string& key = c->remove ? c->oldKey : c->newKey;
      ctx->onChange(ChangeEvent{table, hookKind, key.substr(table.size() + 1), ""});
    }
  }
  out = okResult({}, {}, static_cast<int64_t>(counted.size()), "", std::move(writes));
  if (returning.empty() || counted.empty()) return;
  std::vector<ValueRow> rows;
  for (const RowChange* c : counted)
    rows.push_back(withoutPseudoColumns(c->remove ? decodeEntry(table, c->oldKey, c->oldText)
                                                  : decodeEntry(table, c->newKey, c->newText)));
  evaluateReturning(ctx, returning, def, rows, out);
}

const NodePtr& conditionOf(const NodePtr& where) {
  static const NodePtr none;
  return where && where->kind == NodeKind::nkWhere ? where->whereExpr() : (where ? where : none);
}

}  // namespace

void executeUpdate(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  const std::string& table = stmt.updTarget();
  const TableDef def = getTableDef(ctx, table);
  std::string denied = privilegeRefusal(ctx, table, "UPDATE");
  if (!denied.empty()) {
    out = errResult(denied);
    return;
  }
  std::vector<Assignment> sets = assignments(ctx, stmt.updSet(), def, table, stmt.updAlias());
  if (sets.empty()) {
    out = okResult({}, {}, 0, "", {});
    return;
  }
  const NodePtr& condition = conditionOf(stmt.updWhere());
  IRExprPtr cond = condition ? lowerExprOver(condition, table, stmt.updAlias()) : nullptr;
  RowUpdater updater(ctx, def);
  const StatementRows found = statementRows(ctx, table, condition, cond);
  for (size_t i = 0; i < found.rows.size(); ++i) {
    const ValueRow& row = found.rows[i];
    // The SET list is evaluated only for matching rows (a right side that
    // cannot be computed for a row the WHERE leaves out fails nothing), and
    // every right side sees the row as it was read: SET a = b, b = a swaps.
    if (!found.matches(ctx, cond, row)) continue;
    ColumnUpdates updates = evaluateAssignments(ctx, sets, row);
    auto keyIt = row.find("$key");
    if (keyIt == row.end()) continue;
    const std::string fullKey = fullRowKey(table, valueToString(keyIt->second));
    const std::string* stored = found.storedText(i, fullKey);
    std::string failure = updater.add(fullKey, updates, stored, stored ? &row : nullptr);
    if (!failure.empty()) {
      out = errResult(failure);
      return;
    }
  }
  found.raisePending();
  std::string failure = updater.validate();
  if (!failure.empty()) {
    out = errResult(failure);
    return;
  }
  writePlan(ctx, table, "update", 1, updater.plan(), stmt.updReturning(), def, out);
}

void executeDelete(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  const std::string& table = stmt.delTarget();
  const TableDef def = getTableDef(ctx, table);
  std::string denied = privilegeRefusal(ctx, table, "DELETE");
  if (!denied.empty()) {
    out = errResult(denied);
    return;
  }
  const NodePtr& condition = conditionOf(stmt.delWhere());
  IRExprPtr cond = condition ? lowerExprOver(condition, table, stmt.delAlias()) : nullptr;
  WritePlan plan;
  ForeignKeyPlanner fk(ctx, plan);
  const StatementRows found = statementRows(ctx, table, condition, cond);
  for (size_t i = 0; i < found.rows.size(); ++i) {
    const ValueRow& row = found.rows[i];
    if (!found.matches(ctx, cond, row)) continue;
    auto keyIt = row.find("$key");
    if (keyIt == row.end()) continue;
    const std::string fullKey = fullRowKey(table, valueToString(keyIt->second));
    // A row the plan has not touched is as the scan read it.
    const std::string* stored = plan.touches(fullKey) ? nullptr : found.storedText(i, fullKey);
    std::optional<std::string> text =
        stored ? std::optional<std::string>(*stored) : plan.current(ctx, fullKey);
    if (!text) continue;  // removed by a cascade of an earlier row
    ValueRow decoded;
    if (!stored) decoded = decodeEntry(table, fullKey, *text);
    const ValueRow& oldRow = stored ? row : decoded;
    if (!passesPolicy(ctx, table, "DELETE", oldRow)) continue;
    RowChange change;
    change.table = table;
    change.oldKey = fullKey;
    change.oldText = std::move(*text);
    change.remove = true;
    plan.add(std::move(change));
    std::string failure = fk.onDelete(table, oldRow);
    if (!failure.empty()) {
      out = errResult(failure);
      return;
    }
  }
  found.raisePending();
  writePlan(ctx, table, "delete", 2, plan, stmt.delReturning(), def, out);
}

}  // namespace velmora
