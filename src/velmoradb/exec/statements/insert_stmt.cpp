// The INSERT statement.
#include "velmoradb/exec/statements/insert_stmt.h"

#include <algorithm>
#include <limits>

#include "velmoradb/protocol/float_text.h"
#include "velmoradb/exec/write/constraints.h"
#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/catalog/plan_catalog.h"
#include "velmoradb/exec/write/privileges.h"
#include "velmoradb/exec/rows/row_format.h"
#include "velmoradb/exec/write/row_insert.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/statements/table_stmts.h"
#include "velmoradb/exec/write/triggers.h"
#include "velmoradb/exec/statements/returning.h"
#include "velmoradb/plan/lower_expr.h"

namespace velmora {

// The text of one VALUES entry. Expressions are evaluated with the
// statement's context, so nextval, current_user and settings work here.
std::string valueText(const ExecutionContextPtr& ctx, const NodePtr& n, const ValueRow& row) {
  switch (n->kind) {
    case NodeKind::nkStringLit: return n->strVal();
    case NodeKind::nkIntLit: return std::to_string(n->intVal());
    case NodeKind::nkFloatLit: return formatFloat64(n->floatVal());
    case NodeKind::nkBoolLit: return n->boolVal() ? "true" : "false";
    case NodeKind::nkNullLit: return std::string(kNullText);
    default: return valueToString(evalExpr(lowerExpr(n), ctx, row));
  }
}

namespace {

// The text of a VALUES literal held without a node, as valueText gives it.
std::string literalText(const RowLiteral& v) {
  switch (v.kind) {
    case NodeKind::nkStringLit: return v.strVal;
    case NodeKind::nkIntLit: return std::to_string(v.intVal);
    case NodeKind::nkFloatLit: return formatFloat64(v.floatVal);
    case NodeKind::nkBoolLit: return v.intVal ? "true" : "false";
    default: return std::string(kNullText);
  }
}

// The next number of a counter used for the first time in this context: one
// past the largest integer stored in the column, so numbering continues
// after a reopen instead of colliding with stored keys.
int64_t seedCounter(const ExecutionContextPtr& ctx, const std::string& table, const std::string& column) {
  int64_t largest = 0;
  for (const auto& row : scanAllRows(ctx, table)) {
    auto it = row.find(column);
    if (it == row.end()) continue;
    auto v = parseCounterValue(valueToString(it->second));
    if (v && *v > largest) largest = *v;
  }
  return largest == std::numeric_limits<int64_t>::max() ? largest : largest + 1;
}

int64_t& counterFor(const ExecutionContextPtr& ctx, const std::string& table, const std::string& column) {
  std::string key = table + "." + column;
  auto it = ctx->autoIncCounters.find(key);
  if (it == ctx->autoIncCounters.end()) it = ctx->autoIncCounters.emplace(key, seedCounter(ctx, table, column)).first;
  return it->second;
}

// Numbers for auto-increment columns; the empty text, or a refusal message.
std::string assignAutoIncrement(const ExecutionContextPtr& ctx, const std::string& table, const TableDef& def,
                                std::vector<std::string>& cols, std::vector<TextValues>& rows) {
  for (const auto& col : def.columns) {
    if (!col.autoIncrement) continue;
    auto pos = std::find(cols.begin(), cols.end(), col.name);
    if (pos == cols.end()) {
      int64_t next;
      {
        std::lock_guard<std::recursive_mutex> guard(*ctx->schemaLock);
        int64_t& counter = counterFor(ctx, table, col.name);
        next = counter;
        auto n = static_cast<int64_t>(rows.size());
        if (next > std::numeric_limits<int64_t>::max() - n)
          return "Auto-increment counter of " + table + "." + col.name + " is exhausted";
        counter = next + n;
      }
      cols.insert(cols.begin(), col.name);
      for (size_t r = 0; r < rows.size(); ++r)
        rows[r].insert(rows[r].begin(), std::to_string(next + static_cast<int64_t>(r)));
      continue;
    }
    size_t p = static_cast<size_t>(pos - cols.begin());
    for (const auto& row : rows) {
      if (p >= row.size()) continue;
      auto v = parseCounterValue(row[p]);
      if (!v) continue;  // the column's type test judges it
      std::lock_guard<std::recursive_mutex> guard(*ctx->schemaLock);
      int64_t& counter = counterFor(ctx, table, col.name);
      // The largest value has no successor; the counter then stays where it is.
      if (*v >= counter && *v < std::numeric_limits<int64_t>::max()) counter = *v + 1;
    }
  }
  return "";
}

// A listed column that names a declared one in another letter case takes the
// declared spelling. Defaults and constraints already treat the two as one
// column; stored under the statement's spelling, the value would read back
// as NULL (a NOT NULL column included) and an auto-increment number would
// replace an explicit key.
void useDeclaredSpelling(const TableDef& def, std::vector<std::string>& cols) {
  for (auto& c : cols) {
    auto exact = std::find_if(def.columns.begin(), def.columns.end(), [&](const ColumnDef& d) { return d.name == c; });
    if (exact != def.columns.end()) continue;
    for (const auto& d : def.columns) {
      if (sameColumnName(c, d.name)) {
        c = d.name;
        break;
      }
    }
  }
}

}  // namespace

std::optional<int64_t> parseCounterValue(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  // Accumulate as a negative number so the smallest value fits.
  int64_t acc = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_' && i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9') continue;
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    if (acc < (kMin + d) / 10) return std::nullopt;
    acc = acc * 10 - d;
  }
  if (!negative) {
    if (acc == kMin) return std::nullopt;
    return -acc;
  }
  return acc;
}

std::string prepareInsertRows(const ExecutionContextPtr& ctx, const std::string& table,
                              const TableDef& def, std::vector<std::string>& cols,
                              std::vector<TextValues>& rows,
                              const std::unordered_set<std::string>* rewrittenKeys,
                              std::vector<KeyValue>* encoded) {
  useDeclaredSpelling(def, cols);
  std::string refusal = assignAutoIncrement(ctx, table, def, cols, rows);
  if (!refusal.empty()) return refusal;
  applyDefaultValues(def, cols, rows);
  // A value missing at the end of a row is NULL, also where the column has a
  // default: the row names the column without giving it a value.
  for (auto& row : rows)
    if (row.size() < cols.size()) row.resize(cols.size(), std::string(kNullMarker));
  if (encoded) *encoded = encodeKeyedRows(def, table, cols, rows);
  ValidationResult valid =
      validateConstraints(ctx, table, cols, rows, false, rewrittenKeys, nullptr, encoded);
  return valid.success ? "" : valid.message;
}

void executeInsert(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  const std::string& table = stmt.insTarget();
  // An undeclared table takes any name CREATE TABLE would take, and no other.
  if (!ctx->tables.count(table)) {
    std::string refusal = checkTableName(table);
    if (!refusal.empty()) {
      out = errResult(refusal);
      return;
    }
  }
  std::string denied = privilegeRefusal(ctx, table, "INSERT");
  if (!denied.empty()) {
    out = errResult(denied);
    return;
  }
  std::vector<std::string> cols;
  for (const auto& f : stmt.insFields()) cols.push_back(f && f->kind == NodeKind::nkIdent ? f->identName() : "");
  std::vector<TextValues> rows;
  rows.reserve(stmt.insValues().size() + stmt.insLiteralRows().size());
  for (const auto& literals : stmt.insLiteralRows()) {
    TextValues row;
    row.reserve(literals.size());
    for (const RowLiteral& v : literals) row.push_back(literalText(v));
    rows.push_back(std::move(row));
  }
  for (const auto& v : stmt.insValues()) {
    TextValues row;
    if (v->kind == NodeKind::nkArrayLit) {
      for (const auto& e : v->arrayElems()) row.push_back(valueText(ctx, e));
    } else {
      row.push_back(valueText(ctx, v));
    }
    rows.push_back(std::move(row));
  }
  TableDef def = getTableDef(ctx, table);
  useDeclaredSpelling(def, cols);
  if (cols.empty()) {
    for (const auto& c : def.columns) cols.push_back(c.name);
    // Without columns the values would be dropped while the row counts as written.
    if (cols.empty() && !rows.empty()) {
      out = errResult("INSERT INTO " + table + " needs a column list: the table has no declared columns");
      return;
    }
  }
  // Checked before any counter moves: values beyond the columns would be
  // dropped while the row counts as written.
  for (const auto& row : rows) {
    if (row.size() <= cols.size()) continue;
    out = errResult("INSERT INTO " + table + " has " + std::to_string(row.size()) + " values for " +
                    std::to_string(cols.size()) + (cols.size() == 1 ? " column" : " columns"));
    return;
  }

  // Each row is encoded once: the duplicate-key test and the write share it.
  std::vector<KeyValue> encoded;
  std::string refusal = prepareInsertRows(ctx, table, def, cols, rows, nullptr, &encoded);
  // The policies judge the completed rows before any trigger fires.
  if (refusal.empty()) refusal = insertRefusal(ctx, table, cols, rows);
  if (!refusal.empty()) {
    out = errResult(refusal);
    return;
  }
  fireTriggers(ctx, table, "before", "insert");
  // A "before" trigger may change the table's definition, and with it how
  // the rows are keyed.
  if (getTableDef(ctx, table).primaryKey != def.primaryKey) encoded.clear();
  std::vector<KeyValue> writes;
  int64_t count = 0;
  try {
    count = execInsert(ctx, table, cols, writes, rows, &encoded);
  } catch (const WriteRefusedError& refused) {
    // The transaction manager refused a row: the statement fails; the refused
    // row was neither indexed nor counted, and no "after" trigger fires.
    out = errResult(refused.what());
    return;
  }
  fireTriggers(ctx, table, "after", "insert");
  if (ctx->onChange)
    for (int64_t i = 0; i < count; ++i) ctx->onChange(ChangeEvent{table, 0, "", ""});
  out = okResult({}, {}, count, "", std::move(writes));
  if (!stmt.insReturning().empty() && !rows.empty()) {
    std::vector<ValueRow> written;
    for (const auto& row : rows) {
      ValueRow in;
      for (size_t j = 0; j < cols.size() && j < row.size(); ++j) in[cols[j]] = Value::ofString(row[j]);
      written.push_back(std::move(in));
    }
    evaluateReturning(ctx, stmt.insReturning(), def, written, out);
  }
}

}  // namespace velmora
