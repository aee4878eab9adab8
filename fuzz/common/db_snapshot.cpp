/*
 * Turns the state of a database into three lists of text lines and finds where two such states
 * first differ. takeSnapshot walks the maps of the context for the catalog, runs a query for each
 * table's rows and then copies the raw key-value pairs. Failures to render a view or read a table
 * become lines of their own, so they take part in the comparison instead of ending it. Lines are
 * compared by position, so both snapshots must list their entries in the same order to count as
 * equal.
 */
#include "db_snapshot.h"

#include "velmoradb/core/errors.h"
#include "velmoradb/exec/catalog/catalog_persist.h"
#include "velmoradb/exec/execute.h"
#include "velmoradb/exec/rows/row_format.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/plan/catalog_sql.h"
#include "velmoradb/query/parser.h"

namespace velmora::fuzz {

namespace {

// Catches the error so that a view without SQL text still yields a line, and the same error before
// and after compares as equal.
std::string rendered(const NodePtr& node) {
  try {
    return selectToCatalogSql(node);
  } catch (const VelmoraError& e) {
    return std::string("<no text: ") + e.what() + ">";
  }
}

// Appends one line per row, such as "t: id=1 name=a", in the order the query returns them. A table
// that cannot be read adds a single error line instead.
void tableRows(const ExecutionContextPtr& ctx, const std::string& table, std::vector<std::string>& out) {
  std::string quoted;
  try {
    quoted = sqlQuoteIdent(table);
  } catch (const VelmoraError&) {
    out.push_back(table + ": unquotable name");
    return;
  }
  ExecResult r;
  try {
    r = executeQuery(ctx, parse("SELECT * FROM " + quoted));
  } catch (const VelmoraError& e) {
    r = errResult(e.what());
  }
  if (!r.success) {
    out.push_back(table + ": error " + r.message);
    return;
  }
  for (const ValueRow& row : r.rows) {
    std::string line = table + ":";
    for (const std::string& c : r.columns) {
      // Walks the result's column list, not the row, so the order of the fields is fixed. A column
      // missing from the row shows as <absent>, distinct from whatever text a stored value has.
      auto it = row.find(c);
      line += " " + c + "=" + (it == row.end() ? std::string("<absent>") : valueToString(it->second));
    }
    out.push_back(std::move(line));
  }
}

}  // namespace

DbSnapshot takeSnapshot(const ExecutionContextPtr& ctx) {
  DbSnapshot s;
  // The context keeps both fields empty after the call.
  ctx->currentUser.clear();
  ctx->currentRole.clear();
  for (const auto& [name, def] : ctx->tables) {
    s.catalog.push_back("table " + tableEntryText(def));
    for (const TriggerDef& t : def.triggers) s.catalog.push_back("trigger " + triggerEntryText(name, t));
  }
  for (const auto& [name, view] : ctx->views) s.catalog.push_back("view " + name + " " + rendered(view));
  for (const auto& [name, user] : ctx->users) s.catalog.push_back("user " + userEntryText(user));
  for (const auto& [table, list] : ctx->policies)
    for (const Policy& p : list) s.catalog.push_back("policy " + policyEntryText(p));
  // Indexes of all three kinds enter the catalog by name alone, so a difference in their contents
  // does not show in these lines.
  for (const auto& [name, index] : ctx->btreeIndexes) s.catalog.push_back("index " + name);
  for (const auto& [name, index] : ctx->ftsIndexes) s.catalog.push_back("fts index " + name);
  for (const auto& [name, index] : ctx->vectorIndexes) s.catalog.push_back("vector index " + name);
  for (const auto& name : ctx->graphs.names()) s.catalog.push_back("graph " + name);
  // Hidden row-number counters are not stored: each is seeded again from the
  // largest stored row number at its first use, so they are left out.
  for (const auto& [name, next] : ctx->autoIncCounters)
    if (!name.ends_with(std::string(kRowIdColumn) + "="))
      s.catalog.push_back("counter " + name + " " + std::to_string(next));
  for (const auto& [name, next] : ctx->sequences) s.catalog.push_back("sequence " + name + " " + std::to_string(next));
  for (const auto& [name, def] : ctx->tables) tableRows(ctx, name, s.rows);
  for (const auto& [key, value] : ctx->lsm->scanAll()) s.store.push_back(key + " => " + value);
  return s;
}

// Compares catalog, then rows, then store, and stops at the first part that differs, so a row
// difference is only reported when the catalogs agree.
std::string firstDifference(const DbSnapshot& before, const DbSnapshot& after) {
  auto compare = [](const char* part, const std::vector<std::string>& a,
                    const std::vector<std::string>& b) -> std::string {
    for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
      std::string x = i < a.size() ? a[i] : "<none>";
      std::string y = i < b.size() ? b[i] : "<none>";
      if (x != y) return std::string(part) + " line " + std::to_string(i) + ":\n  before: " + x + "\n  after:  " + y;
    }
    return {};
  };
  std::string d = compare("catalog", before.catalog, after.catalog);
  if (d.empty()) d = compare("rows", before.rows, after.rows);
  if (d.empty()) d = compare("store", before.store, after.store);
  return d;
}

}  // namespace velmora::fuzz
