// Migration scripts run as one undoable unit.
#include "velmoradb/exec/statements/migration_run.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "velmoradb/exec/catalog/catalog_persist.h"
#include "velmoradb/exec/eval/guarded_run.h"
#include "velmoradb/exec/execute.h"
#include "velmoradb/exec/write/privileges.h"
#include "velmoradb/exec/statements/access_stmts.h"
#include "velmoradb/exec/statements/index_stmts.h"
#include "velmoradb/exec/statements/txn_stmts.h"
#include "velmoradb/exec/statements/view_trigger_stmts.h"
#include "velmoradb/exec/operators/table_scan.h"
#include "velmoradb/exec/statements/table_stmts.h"
#include "velmoradb/exec/write/txn_view.h"
#include "velmoradb/query/parser.h"

namespace velmora {

namespace {

// How to take back one statement's schema change; an empty function when the
// statement changes no schema (its rows are the transaction's).
using Undo = std::function<void()>;

// Runs a drop statement built for an undo under the schema lock, as
// executeQuery would run it.
template <typename Fill>
void runDrop(const ExecutionContextPtr& ctx, NodeKind kind, Fill fill,
             void (*execute)(const ExecutionContextPtr&, const Node&, ExecResult&)) {
  // The node is filled by the caller, so one helper serves table, index, view, user and policy
  // drops. The drop's result goes into a local and is discarded; the script reports the result of
  // the statement that failed.
  NodePtr stmt = newNode(kind);
  fill(*stmt);
  ExecResult ignored;
  std::lock_guard<std::recursive_mutex> guard(*ctx->schemaLock);
  execute(ctx, *stmt, ignored);
}

// The prefix ends in a dot, so looking for table "a" does not count entries of "ab". The visitor
// answers false at the first entry, since one is enough.
bool hasRows(const ExecutionContextPtr& ctx, const std::string& table) {
  bool any = false;
  visitEntries(ctx, table + ".", [&](std::string_view, std::string_view) {
    any = true;
    return false;
  });
  return any;
}

bool hasIndexKey(const ExecutionContext& ctx, const std::string& key) {
  return ctx.btreeIndexes.count(key) || ctx.ftsIndexes.count(key) || ctx.vectorIndexes.count(key);
}

// The undo of `stmt`, planned before it runs from what the catalog holds
// then; nullopt when its change cannot be taken back.
std::optional<Undo> planUndo(const ExecutionContextPtr& ctx, const Node& stmt) {
  // An empty Undo and nullopt differ: the empty one keeps the statement inside the running
  // transaction with nothing to register, while nullopt makes the caller commit before running it.
  switch (stmt.kind) {
    case NodeKind::nkSelect:
    case NodeKind::nkSetOp:
    case NodeKind::nkInsert:
    case NodeKind::nkUpdate:
    case NodeKind::nkDelete:
    case NodeKind::nkMerge:
    case NodeKind::nkExplainStmt:
    case NodeKind::nkCreateType:
    case NodeKind::nkMigrationStatus:
    case NodeKind::nkMigrationDryRun:
      return Undo{};
    case NodeKind::nkCreateTable: {
      const std::string name = stmt.crtName();
      // An existing name makes the statement a no-op or a failure; rows
      // already stored under the name would go with a DROP.
      if (ctx->tables.count(name) || ctx->views.count(name)) return Undo{};
      // INSERT accepts undeclared tables, so rows can exist before the CREATE TABLE does.
      if (hasRows(ctx, name)) return std::nullopt;
      return Undo{[ctx, name] {
        runDrop(
            ctx, NodeKind::nkDropTable, [&](Node& n) { n.drtName() = name; }, executeDropTable);
      }};
    }
    case NodeKind::nkAlterTable: {
      auto it = ctx->tables.find(stmt.altName());
      if (it == ctx->tables.end()) return Undo{};
      // The whole definition is copied into the closure, because the statement is about to change
      // the one held in the context. The undo puts it back in memory and in the stored entry.
      return Undo{[ctx, before = it->second] {
        std::lock_guard<std::recursive_mutex> guard(*ctx->schemaLock);
        ctx->tables[before.name] = before;
        writeTableEntry(ctx, before);
      }};
    }
    case NodeKind::nkCreateIndex: {
      // Both the name and the catalog key are tested: an index under another name can hold the
      // same key, and dropping the new one would not bring the replaced one back.
      const IndexDef def = indexDefOf(stmt);
      // Over an index of the same kind the statement replaces it.
      if (ctx->indexDefs.count(def.entryName()) || hasIndexKey(*ctx, def.catalogKey()))
        return std::nullopt;
      return Undo{[ctx, name = def.entryName()] {
        runDrop(
            ctx, NodeKind::nkDropIndex, [&](Node& n) { n.diName() = name; }, executeDropIndex);
      }};
    }
    case NodeKind::nkCreateView: {
      const std::string name = stmt.cvName();
      // Dropping the new view would not restore a definition that was already there, so an
      // existing name has no undo.
      if (ctx->views.count(name)) return std::nullopt;
      return Undo{[ctx, name] {
        runDrop(
            ctx, NodeKind::nkDropView, [&](Node& n) { n.dvName() = name; }, executeDropView);
      }};
    }
    case NodeKind::nkCreateTrigger: {
      const std::string table = stmt.trigTable();
      const std::string name = stmt.trigName();
      auto it = ctx->tables.find(table);
      if (it == ctx->tables.end()) return Undo{};
      const auto& triggers = it->second.triggers;
      if (std::any_of(triggers.begin(), triggers.end(),
                      [&](const TriggerDef& t) { return t.name == name; }))
        return std::nullopt;
      return Undo{[ctx, table, name] {
        std::lock_guard<std::recursive_mutex> guard(*ctx->schemaLock);
        // The table is looked up again when the undo runs, as an iterator from planning time may
        // no longer be valid by then. The stored entry is deleted even if the table is gone.
        auto t = ctx->tables.find(table);
        if (t != ctx->tables.end())
          std::erase_if(t->second.triggers, [&](const TriggerDef& d) { return d.name == name; });
        ctx->lsm->del(triggerEntryKey(table, name));
      }};
    }
    case NodeKind::nkCreateUser: {
      const std::string name = stmt.cuName();
      if (ctx->users.count(name)) return std::nullopt;
      return Undo{[ctx, name] {
        runDrop(
            ctx, NodeKind::nkDropUser, [&](Node& n) { n.duName() = name; }, executeDropUser);
      }};
    }
    case NodeKind::nkCreatePolicy: {
      const std::string table = stmt.cpTable();
      const std::string name = stmt.cpName();
      if (ctx->lsm->get(policyEntryKey(table, name)).first) return std::nullopt;
      return Undo{[ctx, table, name] {
        runDrop(
            ctx, NodeKind::nkDropPolicy,
            [&](Node& n) {
              n.dpName() = name;
              n.dpTable() = table;
            },
            executeDropPolicy);
      }};
    }
    case NodeKind::nkGrant:
    case NodeKind::nkRevoke:
    case NodeKind::nkEnableRLS:
    case NodeKind::nkDisableRLS: {
      // Markers: put back what the store held before.
      std::string key;
      if (stmt.kind == NodeKind::nkGrant)
        key = grantEntryKey(stmt.grTable(), stmt.grPrivilege(), stmt.grGrantee());
      if (stmt.kind == NodeKind::nkRevoke)
        key = grantEntryKey(stmt.rvTable(), stmt.rvPrivilege(), stmt.rvGrantee());
      if (stmt.kind == NodeKind::nkEnableRLS) key = rlsMarkerKey(stmt.erlsTable());
      if (stmt.kind == NodeKind::nkDisableRLS) key = rlsMarkerKey(stmt.drlsTable());
      // The held flag tells a missing key from one stored with an empty value, so the undo either
      // writes the old value back or deletes the key. A GRANT of something already granted thus
      // leaves the earlier grant in place.
      auto [held, value] = ctx->lsm->get(key);
      return Undo{[ctx, key, held = held, value = value] {
        if (held)
          ctx->lsm->put(key, value);
        else
          ctx->lsm->del(key);
      }};
    }
    case NodeKind::nkSetVar: {
      auto it = ctx->settings.find(stmt.svName());
      // Stays empty when the setting did not exist, so the undo erases it instead of leaving an
      // empty text behind.
      std::optional<std::string> before;
      if (it != ctx->settings.end()) before = it->second;
      return Undo{[ctx, name = stmt.svName(), before] {
        if (before)
          ctx->settings[name] = *before;
        else
          ctx->settings.erase(name);
      }};
    }
    // Any kind not listed above, a DROP TABLE for example, counts as a change that cannot be taken
    // back.
    default:
      return std::nullopt;
  }
}

bool isTransactionStatement(NodeKind kind) {
  return kind == NodeKind::nkBeginTxn || kind == NodeKind::nkCommitTxn ||
         kind == NodeKind::nkRollbackTxn;
}

// Wraps the statement in a list of its own and turns a standard exception into a failed result, so
// that the loop below still reaches its rollback and undos.
ExecResult runStatement(const ExecutionContextPtr& ctx, const NodePtr& stmt) {
  NodePtr one = newNode(NodeKind::nkStatementList);
  one->stmts().push_back(stmt);
  try {
    return executeQuery(ctx, one);
  } catch (const std::exception& e) {
    return errResult(e.what());
  }
}

void begin(const ExecutionContextPtr& ctx) {
  ExecResult ignored;
  executeBegin(ctx, ignored);
}

void commit(const ExecutionContextPtr& ctx) {
  ExecResult ignored;
  executeCommit(ctx, ignored);
  ctx->currentTxn = nullptr;
}

}  // namespace

MigrationOutcome runMigrationScript(const ExecutionContextPtr& ctx, const std::string& script) {
  NodePtr list = parse(script);
  std::vector<NodePtr> stmts;
  if (list)
    for (const NodePtr& s : list->stmts())
      if (s) stmts.push_back(s);
  MigrationOutcome outcome;
  if (stmts.empty()) {
    outcome.result = okResult({}, {}, 0, "Empty migration body", {});
    return outcome;
  }
  std::vector<Undo> undos;  // of the statements since the last one that cannot be undone
  bool kept = false;
  bool changed = false;  // a statement that may write has run
  begin(ctx);
  for (size_t i = 0; i < stmts.size(); ++i) {
    const NodePtr& stmt = stmts[i];
    ExecResult r;
    std::optional<Undo> undo;
    // The refusal comes when the loop reaches the statement, so those before it have already run
    // and are taken back like after any other failure.
    if (isTransactionStatement(stmt->kind)) {
      r = errResult(
          "A migration body runs in a transaction of its own: it cannot hold BEGIN, COMMIT or "
          "ROLLBACK");
    } else {
      // Must come before the statement runs: the plan reads the catalog state that the statement
      // may overwrite.
      undo = planUndo(ctx, *stmt);
      if (!undo) commit(ctx);  // the rows before it stay with its change
      r = runStatement(ctx, stmt);
      if (!undo) {
        // What ran before it is kept now, and so is its own change.
        if (r.success || changed) {
          kept = true;
          undos.clear();
        }
        // Reopened after a failure too, so the rollback below has a transaction to end.
        begin(ctx);
      }
    }
    if (!r.success) {
      ExecResult ignored;
      executeRollback(ctx, ignored);
      // Newest first, because later changes build on earlier ones: an index made on a table of the
      // same script is dropped before that table.
      for (auto it = undos.rbegin(); it != undos.rend(); ++it) (*it)();
      outcome.result = std::move(r);
      outcome.failedStatement = static_cast<int64_t>(i + 1);
      outcome.keptChanges = kept;
      return outcome;
    }
    // Registered after success, so a failed statement's own undo never runs. The second test skips
    // the empty function, which would throw if called.
    if (undo && *undo) undos.push_back(std::move(*undo));
    if (!isReadingStatement(stmt->kind)) changed = true;
    outcome.result = std::move(r);
  }
  commit(ctx);
  return outcome;
}

}  // namespace velmora
