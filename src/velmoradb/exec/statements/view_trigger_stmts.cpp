// View and trigger statements.
#include "velmoradb/exec/statements/view_trigger_stmts.h"

#include <algorithm>

#include "velmoradb/core/errors.h"
#include "velmoradb/exec/catalog/catalog_persist.h"
#include "velmoradb/exec/statements/table_stmts.h"

namespace velmora {

void executeCreateView(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  const std::string& name = stmt.cvName();
  // A view of a table's name would hide the table's rows from every read.
  std::string refusal = ctx->tables.count(name) ? "Table already exists: " + name : checkTableName(name);
  if (!refusal.empty()) {
    out = errResult(refusal);
    return;
  }
  std::string text;
  try {
    text = checkedViewEntryText(name, stmt.cvQuery());
  } catch (const ValueError& e) {
    out = errResult(e.what());
    return;
  }
  ctx->views[name] = stmt.cvQuery();
  ctx->lsm->put(std::string(kViewEntryPrefix) + name, text);
  out = okResult({}, {}, 0, "CREATE VIEW " + name, {});
}

void executeDropView(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  const std::string& name = stmt.dvName();
  ctx->views.erase(name);
  ctx->lsm->del(std::string(kViewEntryPrefix) + name);
  out = okResult({}, {}, 0, "DROP VIEW " + name, {});
}

void executeCreateTrigger(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  const std::string& table = stmt.trigTable();
  auto it = ctx->tables.find(table);
  if (it == ctx->tables.end()) {
    out = errResult("Table '" + table + "' does not exist");
    return;
  }
  // A trigger is stored under "<table>:<name>"; a name holding ':' could
  // share that key with a trigger of another table (table a with trigger
  // b:z, table a:b with trigger z), and one would silently replace the other.
  if (stmt.trigName().find(':') != std::string::npos) {
    out = errResult("Trigger name '" + stmt.trigName() + "' must not contain ':'");
    return;
  }
  // The parser gives the event in lower case, as the row writers compare it.
  TriggerDef trigger{stmt.trigName(), stmt.trigTiming(), stmt.trigEvent(), stmt.trigAction()};
  std::string text;
  try {
    text = checkedTriggerEntryText(table, trigger);
  } catch (const ValueError& e) {
    out = errResult(e.what());
    return;
  }
  // The store keeps one entry per table and name, so a trigger of the same
  // name is replaced in memory too, and the list is kept in name order, the
  // order a reopen reads the entries back in: what fires, and in which order,
  // is the same after a reopen.
  auto& triggers = it->second.triggers;
  auto same = std::find_if(triggers.begin(), triggers.end(), [&](const TriggerDef& t) { return t.name == trigger.name; });
  if (same != triggers.end())
    *same = trigger;
  else
    triggers.insert(std::upper_bound(triggers.begin(), triggers.end(), trigger,
                                     [](const TriggerDef& a, const TriggerDef& b) { return a.name < b.name; }),
                    trigger);
  ctx->lsm->put(triggerEntryKey(table, trigger.name), text);
  out = okResult({}, {}, 0, "CREATE TRIGGER " + trigger.name, {});
}

void executeDropTrigger(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  const std::string& name = stmt.trigDropName();
  for (auto& [table, def] : ctx->tables) {
    std::vector<TriggerDef> kept;
    for (const auto& t : def.triggers)
      if (t.name != name) kept.push_back(t);
    if (kept.size() == def.triggers.size()) continue;
    def.triggers = std::move(kept);
    ctx->lsm->del(triggerEntryKey(table, name));
    break;
  }
  out = okResult({}, {}, 0, "DROP TRIGGER " + name, {});
}

}  // namespace velmora
