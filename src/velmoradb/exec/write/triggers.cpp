// Firing a table's triggers.
#include "velmoradb/exec/write/triggers.h"

#include "velmoradb/exec/execute.h"
#include "velmoradb/exec/catalog/plan_catalog.h"
#include "velmoradb/exec/rows/row_format.h"
#include "velmoradb/exec/caller_state.h"
#include "velmoradb/query/parser.h"

namespace velmora {

void fireTriggers(const ExecutionContextPtr& ctx, std::string_view table, std::string_view timing,
                  std::string_view event) {
  // A copy of the definition: a body may change the catalog while it runs.
  const TableDef def = getTableDef(ctx, std::string(table));
  for (const TriggerDef& trigger : def.triggers) {
    if (!sameColumnName(trigger.timing, timing) || !sameColumnName(trigger.event, event)) continue;
    if (!trigger.action || trigger.action->kind != NodeKind::nkStringLit) continue;
    NodePtr body = parse(tokenize(trigger.action->strVal()));
    if (!body || body->stmts().empty()) continue;
    // The body sees the tables as they are, never the firing statement's
    // WITH results or the view rows bound for it.
    CallerStateHidden hidden(*ctx);
    ExecResult ignored;
    executeQueryImpl(ctx, body, {}, ignored);
  }
}

}  // namespace velmora
