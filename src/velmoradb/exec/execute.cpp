// Statement entry and dispatch.
#include "velmoradb/exec/execute.h"

#include <optional>
#include <string>

#include "velmoradb/core/errors.h"
#include "velmoradb/core/tracing.h"
#include "velmoradb/exec/eval/guarded_run.h"
#include "velmoradb/exec/statements/insert_stmt.h"
#include "velmoradb/exec/statements/select_stmt.h"
#include "velmoradb/exec/statements/access_stmts.h"
#include "velmoradb/exec/statements/database_stmts.h"
#include "velmoradb/exec/statements/explain_recover.h"
#include "velmoradb/exec/statements/graph_stmts.h"
#include "velmoradb/exec/statements/migration_stmts.h"
#include "velmoradb/exec/statements/index_stmts.h"
#include "velmoradb/exec/statements/view_reads.h"
#include "velmoradb/exec/statements/view_trigger_stmts.h"
#include "velmoradb/exec/statements/merge_stmt.h"
#include "velmoradb/exec/statements/set_ops.h"
#include "velmoradb/exec/statements/txn_stmts.h"
#include "velmoradb/exec/statements/update_delete.h"
#include "velmoradb/exec/statements/table_stmts.h"
#include "velmoradb/plan/bind_params.h"

namespace velmora {

namespace {

// The row statements get fixed span names; every other kind uses the text toString gives for it.
std::string spanName(NodeKind kind) {
  switch (kind) {
    case NodeKind::nkSelect: return "SELECT";
    case NodeKind::nkInsert: return "INSERT";
    case NodeKind::nkUpdate: return "UPDATE";
    case NodeKind::nkDelete: return "DELETE";
    case NodeKind::nkMerge: return "MERGE";
    default: return std::string(toString(kind));
  }
}

bool emptyList(const NodePtr& stmts) { return !stmts || stmts->stmts().empty(); }

// Declared ahead because executeQueryImpl calls it before its definition.
void dispatchStatement(const ExecutionContextPtr& ctx, const NodePtr& stmt, ExecResult& out);

// Closes the statement's span and undoes its nesting level on every way out.
class StatementScope {
 public:
  StatementScope(const ExecutionContextPtr& ctx, std::string_view name) : ctx_(ctx) {
    // Tested before the level is raised: a constructor that throws never runs its destructor, so a
    // refused statement must leave statementDepth as it found it.
    if (ctx_->statementDepth >= kMaxStatementDepth)
      throw ValueError("Statement nesting too deep: more than " + std::to_string(kMaxStatementDepth) +
                       " statements run inside one another (a trigger or statement that re-enters itself?)");
    ++ctx_->statementDepth;
    span_ = beginSpan(defaultTracer(), name);
  }
  ~StatementScope() {
    endSpan(defaultTracer(), span_, 0);
    --ctx_->statementDepth;
  }
  StatementScope(const StatementScope&) = delete;
  StatementScope& operator=(const StatementScope&) = delete;

 private:
  // Kept so that the destructor lowers the depth of the same context the constructor raised.
  ExecutionContextPtr ctx_;
  std::shared_ptr<Span> span_;
};

// Outside a transaction, the store writes of a statement that changes rows
// (its rows, their foreign-key actions, triggers' statements) form one store
// group: after a crash the log holds all of them or none, whatever their
// size. The group ends on every way out; end() reports a last record that
// could not be logged.
class StatementGroup {
 public:
  explicit StatementGroup(LSMTreePtr lsm) : lsm_(std::move(lsm)) { lsm_->beginGroup(); }
  // Ends the group when end() was not called, as when dispatching throws. Errors are caught
  // because an exception leaving a destructor would terminate the process.
  ~StatementGroup() {
    if (!lsm_) return;
    try {
      lsm_->endGroup();
    } catch (const std::exception&) {
      // The statement failed already; the store logs the write again later.
    }
  }
  StatementGroup(const StatementGroup&) = delete;
  StatementGroup& operator=(const StatementGroup&) = delete;
  void end() {
    // Empties lsm_ before ending the group, so that the destructor does not end it a second time
    // even when endGroup throws. Call end() only once, as a second call would find no store.
    LSMTreePtr lsm = std::move(lsm_);
    lsm->endGroup();
  }

 private:
  LSMTreePtr lsm_;
};

}  // namespace

// Decides whether executeQuery takes the schema lock. A new kind that changes the schema must be
// listed here as well as in dispatchStatement, or it runs without that lock.
bool isDDL(const Node& stmt) {
  switch (stmt.kind) {
    case NodeKind::nkCreateTable:
    case NodeKind::nkDropTable:
    case NodeKind::nkAlterTable:
    case NodeKind::nkCreateIndex:
    case NodeKind::nkDropIndex:
    case NodeKind::nkCreateView:
    case NodeKind::nkDropView:
    case NodeKind::nkCreateTrigger:
    case NodeKind::nkDropTrigger:
    case NodeKind::nkCreateUser:
    case NodeKind::nkDropUser:
    case NodeKind::nkCreatePolicy:
    case NodeKind::nkDropPolicy:
    case NodeKind::nkEnableRLS:
    case NodeKind::nkDisableRLS:
    case NodeKind::nkGrant:
    case NodeKind::nkRevoke:
    case NodeKind::nkCreateGraph:
    case NodeKind::nkDropGraph:
    case NodeKind::nkCreateDatabase:
    case NodeKind::nkDropDatabase: return true;
    default: return false;
  }
}

ExecResult executeQuery(const ExecutionContextPtr& ctx, const NodePtr& stmts, const WireValues& params) {
  ExecResult out;
  if (emptyList(stmts)) return okResult({}, {}, 0, "", {});
  // Only the first statement is looked at, as only that one runs. It may be null, which
  // executeQueryImpl answers with an empty success.
  const NodePtr& first = stmts->stmts().front();
  if (first && isDDL(*first)) {
    // The mutex is recursive, so a thread already holding it can come back through here without
    // blocking itself. The guard frees it when an error is raised, too.
    std::lock_guard<std::recursive_mutex> guard(*ctx->schemaLock);
    executeQueryImpl(ctx, stmts, params, out);
  } else {
    executeQueryImpl(ctx, stmts, params, out);
  }
  return out;
}

// Runs one statement in a fixed order: bind, enter the scope, check permission and guard, prepare
// the views, open the store group, dispatch, close the group. Each check comes before the first
// step it must be able to prevent, so a refused statement is never dispatched. Locals are
// destroyed in reverse, so the group ends before views and the span closes last.
void executeQueryImpl(const ExecutionContextPtr& ctx, const NodePtr& stmts, const WireValues& params, ExecResult& out) {
  // Clears what an earlier run may have left, since callers can pass in a used result.
  out = ExecResult{};
  if (emptyList(stmts)) {
    out = okResult({}, {}, 0, "", {});
    return;
  }
  NodePtr bound;
  // Only a ValueError from binding becomes a failed result here; other errors go on to the caller.
  // Binding comes before the scope, so a bad parameter opens no span and takes no nesting level.
  try {
    bound = bindParams(stmts, params);
  } catch (const ValueError& e) {
    out = errResult(e.what());
    return;
  }
  NodePtr stmt = bound->stmts().front();
  if (!stmt) {
    out = okResult({}, {}, 0, "", {});
    return;
  }
  // Entered before the permission check, so refused statements are traced as well.
  StatementScope scope(ctx, spanName(stmt->kind));
  if (std::string refusal = schemaPermissionRefusal(*ctx, *stmt); !refusal.empty()) {
    out = errResult(refusal);
    return;
  }
  if (ctx->guarded && !isReadingStatement(stmt->kind)) refuseWhenGuarded(*ctx, "A statement other than a query");
  // Nested statements share the context and so advance the serial too; a statement refused for
  // lack of permission returns before this.
  ++ctx->runSerial;
  std::optional<StatementViews> views;
  // The views are built only for statements that change rows, as the second test runs only when
  // the first holds. A failure returns before a group is opened or a row is touched.
  if (changesRows(stmt->kind) && !views.emplace(ctx, *stmt).failure().empty()) {
    out = errResult(views->failure());
    return;
  }
  std::optional<StatementGroup> group;
  // Inside a transaction no group is opened here. A row-changing statement nested in another opens
  // its own group within the outer one, so each beginGroup must be matched by one endGroup.
  if (changesRows(stmt->kind) && ctx->lsm && !ctx->currentTxn) group.emplace(ctx->lsm);
  dispatchStatement(ctx, stmt, out);
  // Ended explicitly because the destructor swallows errors, which here must reach the client. A
  // statement that has already failed keeps its own message.
  if (group) {
    try {
      group->end();
    } catch (const std::exception& e) {
      // The statement's writes are not durable: it is not acknowledged.
      if (out.success) out = errResult(e.what());
    }
  }
}

namespace {

// Each handler writes its answer into out. SELECT and set operations receive the shared node
// pointer, while the other handlers that need the statement receive a plain reference. A kind
// without a case gives a failed result, not an exception.
void dispatchStatement(const ExecutionContextPtr& ctx, const NodePtr& stmt, ExecResult& out) {
  switch (stmt->kind) {
    case NodeKind::nkSelect: executeSelect(ctx, stmt, out); break;
    case NodeKind::nkInsert: executeInsert(ctx, *stmt, out); break;
    case NodeKind::nkCreateTable: executeCreateTable(ctx, *stmt, out); break;
    case NodeKind::nkDropTable: executeDropTable(ctx, *stmt, out); break;
    case NodeKind::nkAlterTable: executeAlterTable(ctx, *stmt, out); break;
    case NodeKind::nkCreateIndex: executeCreateIndex(ctx, *stmt, out); break;
    case NodeKind::nkDropIndex: executeDropIndex(ctx, *stmt, out); break;
    case NodeKind::nkCreateView: executeCreateView(ctx, *stmt, out); break;
    case NodeKind::nkDropView: executeDropView(ctx, *stmt, out); break;
    case NodeKind::nkCreateTrigger: executeCreateTrigger(ctx, *stmt, out); break;
    case NodeKind::nkDropTrigger: executeDropTrigger(ctx, *stmt, out); break;
    case NodeKind::nkCreateUser: executeCreateUser(ctx, *stmt, out); break;
    case NodeKind::nkDropUser: executeDropUser(ctx, *stmt, out); break;
    case NodeKind::nkCreatePolicy: executeCreatePolicy(ctx, *stmt, out); break;
    case NodeKind::nkDropPolicy: executeDropPolicy(ctx, *stmt, out); break;
    case NodeKind::nkEnableRLS: executeEnableRLS(ctx, *stmt, out); break;
    case NodeKind::nkDisableRLS: executeDisableRLS(ctx, *stmt, out); break;
    case NodeKind::nkGrant: executeGrant(ctx, *stmt, out); break;
    case NodeKind::nkRevoke: executeRevoke(ctx, *stmt, out); break;
    case NodeKind::nkSetVar: executeSetVar(ctx, *stmt, out); break;
    case NodeKind::nkCreateMigration: executeCreateMigration(ctx, *stmt, out); break;
    case NodeKind::nkApplyMigration: executeApplyMigration(ctx, *stmt, out); break;
    case NodeKind::nkMigrationStatus: executeMigrationStatus(ctx, out); break;
    case NodeKind::nkMigrationUp: executeMigrationUp(ctx, *stmt, out); break;
    case NodeKind::nkMigrationDown: executeMigrationDown(ctx, *stmt, out); break;
    case NodeKind::nkMigrationDryRun: executeMigrationDryRun(ctx, *stmt, out); break;
    case NodeKind::nkExplainStmt: executeExplain(ctx, *stmt, out); break;
    case NodeKind::nkRecoverToTimestamp: executeRecover(ctx, out); break;
    case NodeKind::nkCreateType: executeCreateType(out); break;
    case NodeKind::nkCreateDatabase: executeCreateDatabase(ctx, *stmt, out); break;
    case NodeKind::nkDropDatabase: executeDropDatabase(ctx, *stmt, out); break;
    case NodeKind::nkUseDatabase: executeUseDatabase(ctx, *stmt, out); break;
    case NodeKind::nkShowDatabases: executeShowDatabases(ctx, out); break;
    case NodeKind::nkCreateGraph: executeCreateGraph(ctx, *stmt, out); break;
    case NodeKind::nkDropGraph: executeDropGraph(ctx, *stmt, out); break;
    case NodeKind::nkUpdate: executeUpdate(ctx, *stmt, out); break;
    case NodeKind::nkDelete: executeDelete(ctx, *stmt, out); break;
    case NodeKind::nkSetOp: executeSetOp(ctx, stmt, out); break;
    case NodeKind::nkMerge: executeMerge(ctx, *stmt, out); break;
    case NodeKind::nkBeginTxn: executeBegin(ctx, out); break;
    case NodeKind::nkCommitTxn: executeCommit(ctx, out); break;
    case NodeKind::nkRollbackTxn: executeRollback(ctx, out); break;
    default:
      // Kinds whose statements are not built yet answer as the kinds without a case.
      out = errResult("Unsupported statement type: " + std::string(toString(stmt->kind)));
      break;
  }
}

}  // namespace

// Goes to executeQueryImpl directly, so it takes no schema lock of its own. The query counts as
// one more level in the context's statementDepth, so endless re-entry ends in a ValueError instead
// of exhausting the stack.
ExecResult runNested(const ExecutionContextPtr& ctx, const NodePtr& query) {
  NodePtr list = newNode(NodeKind::nkStatementList);
  list->stmts().push_back(query);
  ExecResult nested;
  executeQueryImpl(ctx, list, {}, nested);
  return nested;
}

}  // namespace velmora
