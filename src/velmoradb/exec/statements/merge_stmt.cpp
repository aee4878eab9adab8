// MERGE.
#include "velmoradb/exec/statements/merge_stmt.h"

#include <unordered_set>

#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/execute.h"
#include "velmoradb/exec/statements/insert_stmt.h"
#include "velmoradb/exec/catalog/plan_catalog.h"
#include "velmoradb/exec/write/privileges.h"
#include "velmoradb/exec/write/row_insert.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/statements/update_delete.h"
#include "velmoradb/exec/operators/table_scan.h"
#include "velmoradb/exec/write/triggers.h"
#include "velmoradb/exec/write/row_updater.h"
#include "velmoradb/plan/lower_expr.h"

namespace velmora {

namespace {

// The key values of a stored row's key part, joined by "|".
std::string shownKey(std::string_view keyPart) {
  std::string shown;
  for (const auto& [column, value] : parseKeyPart(keyPart)) {
    if (!shown.empty()) shown.push_back('|');
    shown += value;
  }
  return shown;
}

// Every column of `row` also under "<qualifier>.<name>" in `view`.
void addQualified(ValueRow& view, const ValueRow& row, const std::string& qualifier) {
  for (const auto& [name, value] : row) view.insert_or_assign(qualifier + "." + name, value);
}

}  // namespace

void executeMerge(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  const std::string& target = stmt.mergeTarget();
  const TableDef def = getTableDef(ctx, target);
  const NodePtr& source = stmt.mergeSource();

  std::vector<ValueRow> sourceRows;
  std::string sourceQualifier = stmt.mergeSourceAlias();
  if (source && source->kind == NodeKind::nkIdent) {
    sourceRows = execScan(ctx, source->identName());
    if (sourceQualifier.empty()) sourceQualifier = source->identName();
  } else if (source) {
    ExecResult r = runNested(ctx, source);
    if (!r.success) {
      out = errResult(r.message);
      return;
    }
    sourceRows = std::move(r.rows);
  }
  const std::string targetQualifier = stmt.mergeTargetAlias().empty() ? target : stmt.mergeTargetAlias();

  // Matching runs over one snapshot of the target taken before any write.
  const std::vector<ValueRow> snapshot = execScan(ctx, target);
  IRExprPtr on = stmt.mergeOn() ? lowerExpr(stmt.mergeOn()) : nullptr;
  std::vector<Assignment> sets = assignments(ctx, stmt.mergeMatchedUpdate(), def);
  std::vector<IRExprPtr> values;
  for (const auto& v : stmt.mergeNotMatchedValues()) values.push_back(v ? lowerExpr(v) : nullptr);
  std::vector<std::string> insertCols;
  for (const auto& c : stmt.mergeNotMatchedInsert())
    insertCols.push_back(c && c->kind == NodeKind::nkIdent ? c->identName() : "");
  // Each branch the statement has needs its privilege, whether or not a row takes it.
  std::string denied = sets.empty() ? "" : privilegeRefusal(ctx, target, "UPDATE");
  if (denied.empty() && !insertCols.empty()) denied = privilegeRefusal(ctx, target, "INSERT");
  if (!denied.empty()) {
    out = errResult(denied);
    return;
  }

  RowUpdater updater(ctx, def);
  std::vector<TextValues> inserts;
  // Target rows an earlier source row matched: a second match would update
  // the row twice, the second update hiding the first.
  std::unordered_set<std::string> matchedKeys;
  for (const ValueRow& src : sourceRows) {
    ValueRow view = src;
    addQualified(view, src, sourceQualifier);
    bool matched = false;
    for (const ValueRow& row : snapshot) {
      ValueRow pair = view;
      addQualified(pair, row, targetQualifier);
      if (on && valueToString(evalExpr(on, ctx, pair)) != "true") continue;
      matched = true;
      auto keyIt = row.find("$key");
      if (!sets.empty() && keyIt != row.end() && !matchedKeys.insert(valueToString(keyIt->second)).second) {
        out = errResult("MERGE matched target row " + shownKey(valueToString(keyIt->second)) + " more than once");
        return;
      }
      if (!sets.empty() && keyIt != row.end()) {
        std::string failure =
            updater.add(fullRowKey(target, valueToString(keyIt->second)), evaluateAssignments(ctx, sets, pair));
        if (!failure.empty()) {
          out = errResult(failure);
          return;
        }
      }
      break;  // a source row updates at most one target row
    }
    if (matched || insertCols.empty()) continue;
    TextValues row;
    for (size_t i = 0; i < insertCols.size(); ++i)
      row.push_back(i < values.size() && values[i] ? valueToString(evalExpr(values[i], ctx, view))
                                                  : std::string(kNullMarker));
    inserts.push_back(std::move(row));
  }

  std::string failure = updater.validate();
  // An inserted row may take a UNIQUE value the update branch gives up, but
  // not the key or a UNIQUE value of a row the update branch writes.
  if (failure.empty() && !inserts.empty())
    failure = prepareInsertRows(ctx, target, def, insertCols, inserts, &updater.rewrittenKeys());
  if (failure.empty() && !inserts.empty() && !def.columns.empty()) {
    std::vector<TextValues> declaredInserts;
    for (const TextValues& row : inserts) {
      TextValues values;
      for (const auto& name : updater.declaredColumns()) values.push_back(getValue(row, insertCols, name));
      declaredInserts.push_back(std::move(values));
    }
    failure = updater.validate(declaredInserts);
  }
  if (failure.empty()) failure = updater.plan().movedKeyClash(ctx);
  if (failure.empty() && !inserts.empty()) failure = insertRefusal(ctx, target, insertCols, inserts);
  if (!failure.empty()) {
    out = errResult(failure);
    return;
  }

  std::vector<const RowChange*> updated;
  for (const RowChange& c : updater.plan().changes())
    if (c.counted) updated.push_back(&c);
  std::vector<KeyValue> writes;
  int64_t inserted = 0;
  try {
    for (size_t i = 0; i < updated.size(); ++i) fireTriggers(ctx, target, "before", "update");
    applyPlan(ctx, updater.plan(), writes);
    for (size_t i = 0; i < updated.size(); ++i) fireTriggers(ctx, target, "after", "update");
    // Triggers fire once per updated and once per inserted row.
    if (!inserts.empty()) {
      for (size_t i = 0; i < inserts.size(); ++i) fireTriggers(ctx, target, "before", "insert");
      inserted = execInsert(ctx, target, insertCols, writes, inserts);
      for (size_t i = 0; i < inserts.size(); ++i) fireTriggers(ctx, target, "after", "insert");
    }
  } catch (const WriteRefusedError& refused) {
    out = errResult(refused.what());
    return;
  }
  if (ctx->onChange) {
    for (const RowChange* c : updated) ctx->onChange(ChangeEvent{target, 1, c->newKey.substr(target.size() + 1), ""});
    for (int64_t i = 0; i < inserted; ++i) ctx->onChange(ChangeEvent{target, 0, "", ""});
  }
  out = okResult({}, {}, static_cast<int64_t>(updated.size()) + inserted, "", std::move(writes));
}

}  // namespace velmora
