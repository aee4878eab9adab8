// CREATE, DROP and ALTER TABLE. A statement works on a copy of the table's
// definition and stores it back whole; the catalog entry is written last.
#include "velmoradb/exec/statements/table_stmts.h"
#include "velmoradb/exec/write/drop_rows.h"

#include <algorithm>

#include "velmoradb/core/errors.h"
#include "velmoradb/protocol/float_text.h"
#include "velmoradb/exec/catalog/catalog_persist.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/statements/index_stmts.h"
#include "velmoradb/exec/operators/index_entries.h"
#include "velmoradb/exec/operators/table_scan.h"

namespace velmora {

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void successAnswer(ExecResult& out, std::string message = "") {
  out = okResult({}, {}, 0, std::move(message), {});
}

}  // namespace

std::string checkTableName(const std::string& name) {
  if (name.rfind("_schema:", 0) == 0)
    return "Invalid table name '" + name + "': names beginning with \"_schema:\" are reserved";
  // Row keys are "<table>.<key>": a dotted name would share the keys of
  // another table and a scan of one would read the rows of both.
  if (name.find('.') != std::string::npos) return "Invalid table name '" + name + "': a table name cannot hold '.'";
  return "";
}

std::string checkColumnName(const std::string& name) {
  if (name.find_first_of(",=:\\") != std::string::npos)
    return "Invalid column name '" + name + "': a column name cannot hold ',', '=', ':' or '\\'";
  return "";
}

std::string checkNewColumnNames(const std::vector<std::string>& existing, const std::vector<std::string>& added) {
  std::vector<std::string> seen = existing;
  for (const auto& name : added) {
    std::string refusal = checkColumnName(name);
    if (!refusal.empty()) return refusal;
    if (contains(seen, name)) return "Duplicate column name: " + name;
    seen.push_back(name);
  }
  return "";
}

std::vector<std::string> createKeyIndexes(const ExecutionContextPtr& ctx, const TableDef& def) {
  std::vector<std::string> keys;
  for (const auto& col : def.columns) {
    if (!col.isPrimaryKey && !col.unique) continue;
    std::string key = def.name + "." + col.name;
    if (contains(keys, key)) continue;
    ctx->btreeIndexes[key] = newTableIndex();
    keys.push_back(key);
  }
  for (const auto& columns : def.uniqueKeys) {
    std::string key = def.name;
    for (const auto& c : columns) key += "." + c;
    if (contains(keys, key)) continue;
    ctx->btreeIndexes[key] = newTableIndex();
    keys.push_back(key);
  }
  return keys;
}

std::string keySpellingMarkerKey(const std::string& table) { return std::string(kSpellingMarkerPrefix) + table; }

void keepKeySpellings(const ExecutionContextPtr& ctx, const TableDef& def) {
  if (def.primaryKey.size() != 1 || !ctx->lsm) return;
  for (const auto& col : def.columns) {
    if (!col.isPrimaryKey) continue;
    if (BTreeIndexPtr index = ctx->btreeIndexes.peek(def.name + "." + col.name))
      keepSpellingsInStore(index, ctx->lsm, def.name);
  }
}

void forgetKeySpellings(const ExecutionContextPtr& ctx, const std::string& table) {
  ctx->lsm->del(keySpellingMarkerKey(table));
  for (const auto& [key, value] : ctx->lsm->scanPrefix(std::string(kSpellingRecordPrefix) + table + "."))
    ctx->lsm->del(key);
}

namespace {

// The columns of an index key "<table>.<col>[.<col>]".
std::vector<std::string> keyColumns(const std::string& table, const std::string& key) {
  std::vector<std::string> columns;
  for (size_t start = table.size() + 1;;) {
    size_t dot = key.find('.', start);
    columns.push_back(key.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return columns;
}

}  // namespace

IndexEntrySource storedRowEntries(const ExecutionContextPtr& ctx, const std::string& table,
                                  std::vector<std::string> columns) {
  return [store = std::weak_ptr<LSMTree>(ctx->lsm), table, columns = std::move(columns)](const auto& add) {
    auto lsm = store.lock();
    if (!lsm) return;
    // The stored rows themselves: neither the current user's view, nor a
    // transaction's pending writes, nor a WITH result of the table's name.
    const std::string prefix = table + ".";
    lsm->visitPrefixInOrder(prefix, [&](std::string_view key, std::string_view text) {
      ValueRow row = ValueRow::storedEntry(std::string(key.substr(prefix.size())), std::string(text));
      std::string indexKey = indexKeyOfRow(row, columns);
      // Entries name rows by key only (readers fetch the row by it); the
      // index notes the rows whose key is empty or NULL instead.
      add(std::move(indexKey), newRowRef(std::string(key), {}));
      return true;
    });
  };
}

void fillKeyIndexes(const ExecutionContextPtr& ctx, const std::string& table, const std::vector<std::string>& indexKeys) {
  for (const auto& key : indexKeys) {
    BTreeIndexPtr index = ctx->btreeIndexes.peek(key);
    if (!index) continue;
    deferIndexFill(index, storedRowEntries(ctx, table, keyColumns(table, key)));
  }
}

void executeCreateTable(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  const std::string& name = stmt.crtName();
  if (ctx->tables.count(name)) {
    // A definition is never replaced in passing: its rows would read as
    // NULLs under the new column names.
    if (stmt.crtIfNotExists()) return successAnswer(out);
    out = errResult("Table already exists: " + name);
    return;
  }
  // Reads take a view before a table of the same name: the table would
  // never be seen.
  if (ctx->views.count(name)) {
    if (stmt.crtIfNotExists()) return successAnswer(out);
    out = errResult("Table already exists: " + name);
    return;
  }
  std::string refusal = checkTableName(name);
  std::vector<std::string> columns;
  for (const auto& cd : stmt.crtColumns())
    if (cd && cd->kind == NodeKind::nkColumnDef) columns.push_back(cd->cdName());
  if (refusal.empty()) refusal = checkNewColumnNames({}, columns);
  if (!refusal.empty()) {
    out = errResult(refusal);
    return;
  }
  TableDef def;
  std::string entry;
  try {
    def = buildTableDef(stmt);
    entry = checkedTableEntryText(def);
  } catch (const ValueError& e) {
    out = errResult(e.what());
    return;
  }
  std::vector<std::string> indexKeys = createKeyIndexes(ctx, def);
  ctx->tables[name] = def;
  // A table created over a name that already has rows indexes those rows;
  // only a table that begins empty has every row key's spelling recorded.
  bool holdsRows = false;
  ctx->lsm->visitPrefix(name + ".", [&](std::string_view, std::string_view) {
    holdsRows = true;
    return false;
  });
  if (holdsRows) {
    ctx->lsm->del(keySpellingMarkerKey(name));
    fillKeyIndexes(ctx, name, indexKeys);
  } else {
    keepKeySpellings(ctx, def);
  }
  writeTableEntry(ctx, def);
  // Set after the entry: a table whose entry lacks it is read the older way.
  if (!holdsRows && def.primaryKey.size() == 1) ctx->lsm->put(keySpellingMarkerKey(name), "");
  successAnswer(out);
}

void executeDropTable(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  const std::string& name = stmt.drtName();
  // Rows go first, while the catalog still names the tables nested in this name.
  deleteTableRows(ctx, name);
  ctx->tables.erase(name);
  std::vector<std::string> doomed;
  std::string prefix = name + ".";
  for (const auto& [key, index] : ctx->btreeIndexes)
    if (key.compare(0, prefix.size(), prefix) == 0) doomed.push_back(key);
  for (const auto& key : doomed) ctx->btreeIndexes.erase(key);
  forgetKeySpellings(ctx, name);
  dropTableIndexes(ctx, name);
  deleteTableEntries(ctx, name);
  deleteTableObjects(ctx, name);
  // A table created again under the name numbers its rows from 1, as it
  // would after a reopen.
  std::erase_if(ctx->autoIncCounters, [&](const auto& e) { return e.first.compare(0, prefix.size(), prefix) == 0; });
  successAnswer(out);
}

void executeAlterTable(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  const std::string& name = stmt.altName();
  auto it = ctx->tables.find(name);
  if (it == ctx->tables.end()) {
    out = errResult("Table '" + name + "' does not exist");
    return;
  }
  TableDef def = it->second;
  std::vector<std::string> existing, added;
  for (const auto& c : def.columns) existing.push_back(c.name);
  for (const auto& op : stmt.altOps()) {
    if (!op || op->kind != NodeKind::nkColumnDef) continue;
    added.push_back(op->cdName());
    ColumnDef col;
    col.name = op->cdName();
    col.type = op->cdType();
    def.columns.push_back(std::move(col));
  }
  std::string refusal = checkNewColumnNames(existing, added);
  if (refusal.empty()) {
    try {
      checkedTableEntryText(def);
    } catch (const ValueError& e) {
      refusal = e.what();
    }
  }
  if (!refusal.empty()) {
    out = errResult(refusal);
    return;
  }
  ctx->tables[name] = def;
  // Added columns are part of what the table is, so they survive a reopen.
  writeTableEntry(ctx, def);
  successAnswer(out, "ALTER TABLE " + name + " executed");
}

}  // namespace velmora
