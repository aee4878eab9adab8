// Candidate rows by key.
#include "velmoradb/exec/write/candidate_rows.h"

#include <optional>
#include <set>

#include "velmoradb/exec/catalog/plan_catalog.h"
#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/operators/table_scan.h"
#include "velmoradb/exec/rows/row_format.h"
#include "velmoradb/exec/write/txn_view.h"

namespace velmora {

namespace {

// A conjunct "<column> = <literal>" of the condition: the column name and the
// literal's text; false when the condition has none.
bool findEquality(const NodePtr& e, std::string& column, std::string& value, bool& integer) {
  if (!e || e->kind != NodeKind::nkBinOp) return false;
  if (e->binOp() == BinOpKind::bkAnd)
    return findEquality(e->binLeft(), column, value, integer) || findEquality(e->binRight(), column, value, integer);
  if (e->binOp() != BinOpKind::bkEq) return false;
  for (int side = 0; side < 2; ++side) {
    const NodePtr& id = side == 0 ? e->binLeft() : e->binRight();
    const NodePtr& lit = side == 0 ? e->binRight() : e->binLeft();
    if (!id || !lit || id->kind != NodeKind::nkIdent) continue;
    if (lit->kind == NodeKind::nkIntLit) {
      column = id->identName();
      value = std::to_string(lit->intVal());
      integer = true;
      return true;
    }
    if (lit->kind == NodeKind::nkStringLit) {
      column = id->identName();
      value = lit->strVal();
      int64_t n = 0;
      integer = parseIntegerText(value, n);
      if (integer) value = std::to_string(n);
      return true;
    }
  }
  return false;
}

bool isIntegerType(std::string type) {
  for (char& c : type)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return type == "INTEGER" || type == "INT" || type == "BIGINT" || type == "SMALLINT" || type == "SERIAL";
}

// Texts other than plain digits that read as the same integer all begin with
// one of these: a sign, a leading zero, or a digit prefix of the number
// followed by an underscore.
std::vector<std::string> integerFormPrefixes(const std::string& canonical) {
  std::vector<std::string> out;
  bool negative = !canonical.empty() && canonical[0] == '-';
  std::string digits = negative ? canonical.substr(1) : canonical;
  std::string sign = negative ? "-" : "";
  out.push_back(sign + "0");
  if (!negative) {
    out.push_back("+");
    if (digits == "0") out.push_back("-0");
  }
  for (size_t i = 1; i <= digits.size(); ++i) out.push_back(sign + digits.substr(0, i) + "_");
  return out;
}

void addEntry(const ExecutionContextPtr& ctx, const std::string& table, const std::string& key, const std::string& text,
              std::vector<ValueRow>& out, std::set<std::string>& seen) {
  if (!seen.insert(key).second) return;
  ValueRow row = decodeStoredRow(std::string_view(key).substr(table.size() + 1), text);
  if (passesPolicy(ctx, table, "SELECT", row)) out.push_back(std::move(row));
}

}  // namespace

std::optional<std::vector<ValueRow>> keyedCandidateRows(const ExecutionContextPtr& ctx,
                                                        const std::string& table,
                                                        const NodePtr& where) {
  std::string column, value;
  bool integer = false;
  if (ctx->cteResults.count(table) || !findEquality(where, column, value, integer))
    return std::nullopt;
  const TableDef def = getTableDef(ctx, table);
  const ColumnDef* col = nullptr;
  for (const auto& c : def.columns)
    if (sameColumnName(c.name, column)) col = &c;
  if (!col) return std::nullopt;

  // A text that reads as a number compares as one, so only its exact
  // spelling could not be looked up.
  double number = 0;
  if (!integer && parseNumberText(value, number)) return std::nullopt;
  std::vector<ValueRow> out;
  std::set<std::string> seen;
  if (def.primaryKey.size() == 1 && sameColumnName(def.primaryKey[0], column) && (!integer || isIntegerType(col->type))) {
    const std::string prefix = table + "." + def.primaryKey[0] + "=";
    auto [found, text] = readEntry(ctx, prefix + escapeRowVal(value));
    if (found) addEntry(ctx, table, prefix + escapeRowVal(value), text, out, seen);
    if (integer) {
      for (const auto& form : integerFormPrefixes(value))
        for (const auto& [key, t] : scanEntries(ctx, prefix + form)) addEntry(ctx, table, key, t, out, seen);
    }
    return out;
  }
  if (col->unique && !integer) {
    auto idx = ctx->btreeIndexes.find(table + "." + col->name);
    if (idx != ctx->btreeIndexes.end() && idx->second) {
      for (const RowRef& ref : liveIndexEntries(*ctx, idx->second, value)) {
        auto [found, text] = readEntry(ctx, ref.rowKey());
        if (found) addEntry(ctx, table, ref.rowKey(), text, out, seen);
      }
      return out;
    }
  }
  return std::nullopt;
}

std::vector<ValueRow> candidateRows(const ExecutionContextPtr& ctx, const std::string& table,
                                    const NodePtr& where) {
  std::optional<std::vector<ValueRow>> keyed = keyedCandidateRows(ctx, table, where);
  return keyed ? std::move(*keyed) : execScan(ctx, table);
}

}  // namespace velmora
