// Column defaults and constraint validation.
#include "velmoradb/exec/write/constraints.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "velmoradb/exec/catalog/plan_catalog.h"
#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/rows/vector_text.h"
#include "velmoradb/exec/write/unique_keys.h"
#include "velmoradb/exec/write/txn_view.h"
#include "velmoradb/plan/lower_expr.h"

namespace velmora {

namespace {

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isBlankText(std::string_view s) {
  for (char c : s)
    if (!isBlank(c)) return false;
  return true;
}

ValidationResult fail(std::string message) { return ValidationResult{false, std::move(message)}; }

ValidationResult mismatch(std::string_view expected, std::string_view value) {
  return fail("Type mismatch: expected " + std::string(expected) + " but got '" +
              std::string(value) + "'");
}

ValidationResult validateVector(const std::string& upperType, std::string_view value) {
  std::vector<float> vec = parseVectorString(value);
  if (vec.empty() && !isBlankText(value)) return mismatch("VECTOR", value);
  int64_t dim = 0;
  size_t open = upperType.find('(');
  size_t close = upperType.find(')');
  if (open != std::string::npos && close != std::string::npos && open < close) {
    if (!parseIntegerText(std::string_view(upperType).substr(open + 1, close - open - 1), dim))
      dim = 0;
  }
  if (dim > 0 && dim != int64_t(vec.size())) {
    return fail("Vector dimension mismatch: expected " + std::to_string(dim) + " but got " +
                std::to_string(vec.size()));
  }
  return {};
}

}  // namespace

void applyDefaultValues(const TableDef& def, std::vector<std::string>& columns,
                        std::vector<TextValues>& rows) {
  for (const ColumnDef& col : def.columns) {
    if (col.default_.empty()) continue;
    bool listed = false;
    for (const auto& name : columns) {
      if (sameColumnName(name, col.name)) {
        listed = true;
        break;
      }
    }
    if (!listed) {
      // A row shorter than the list is first filled up with NULL, so the
      // default lands in its own column rather than in the first missing one.
      for (auto& row : rows)
        if (row.size() < columns.size()) row.resize(columns.size(), std::string(kNullMarker));
      columns.push_back(col.name);
      for (auto& row : rows) row.push_back(col.default_);
      continue;
    }
    for (auto& row : rows) {
      int64_t i = findValueIndex(row, columns, col.name);
      if (i >= 0 && isNull(row[size_t(i)])) row[size_t(i)] = col.default_;
    }
  }
}

ValidationResult validateType(std::string_view type, std::string_view value) {
  if (isNull(value)) return {};
  const std::string t = upperAscii(type);
  if (t == "INTEGER" || t == "INT" || t == "BIGINT" || t == "SMALLINT" || t == "SERIAL") {
    int64_t v = 0;
    return parseIntegerText(value, v) ? ValidationResult{} : mismatch(t, value);
  }
  if (t == "FLOAT" || t == "REAL" || t == "DOUBLE" || t == "DOUBLE PRECISION" || t == "NUMERIC") {
    double d = 0;
    return parseNumberText(value, d) ? ValidationResult{} : mismatch(t, value);
  }
  if (t == "BOOLEAN" || t == "BOOL") {
    static const std::unordered_set<std::string> ok = {"true", "false", "1",   "0",
                                                       "t",    "f",     "yes", "no"};
    return ok.count(lowerAscii(value)) ? ValidationResult{} : mismatch("BOOLEAN", value);
  }
  if (t == "TIMESTAMP" || t == "DATE") {
    return value.size() >= 8 ? ValidationResult{} : mismatch(t, value);
  }
  if (t == "JSON" || t == "JSONB") {
    return nlohmann::json::accept(value) ? ValidationResult{} : mismatch("JSON", value);
  }
  if (t.rfind("VECTOR", 0) == 0) return validateVector(t, value);
  return {};
}

namespace {

const TableDef* catalogTable(const ExecutionContext& ctx, std::string_view table) {
  auto it = ctx.tables.find(std::string(table));
  return it == ctx.tables.end() ? nullptr : &it->second;
}

// Whether a parent row with `value` in `refTable`.`refColumn` exists. The
// parent is addressed by its row key when the column is the parent's one
// primary-key column (spelled as the parent's key spells it); a parent column
// that is not its single key is found through its B+tree index when there is
// one (a UNIQUE column), since no row key holds it.
bool parentExists(const ExecutionContext& ctx, const ColumnDef& col, const std::string& value,
                  const std::unordered_set<std::string>* arrivingKeys) {
  std::string keyColumn = col.refColumn;
  if (const TableDef* parent = catalogTable(ctx, col.refTable)) {
    const auto& pk = parent->primaryKey;
    if (pk.size() == 1 && sameColumnName(pk[0], col.refColumn)) {
      keyColumn = pk[0];
    } else {
      auto idx = ctx.btreeIndexes.find(col.refTable + "." + col.refColumn);
      if (idx != ctx.btreeIndexes.end() && idx->second)
        return ctx.indexRemovals.empty() ? idx->second->contains(value)
                                         : !liveIndexEntries(ctx, idx->second, value).empty();
    }
  }
  const std::string key = col.refTable + "." + keyColumn + "=" + escapeRowVal(value);
  return (arrivingKeys && arrivingKeys->count(key)) || readEntry(ctx, key).first;
}

// The text a duplicate-key message shows for a row: its primary-key values
// joined by "|", or its first value for a table without a primary key.
std::string shownKey(const TableDef& def, const std::vector<std::string>& columns,
                     const TextValues& row) {
  std::string shown;
  if (!def.primaryKey.empty()) {
    for (size_t i = 0; i < def.primaryKey.size(); ++i) {
      if (i > 0) shown.push_back('|');
      shown += getValue(row, columns, def.primaryKey[i]);
    }
  } else if (!row.empty()) {
    shown = row[0];
  }
  return shown;
}

// Where each declared column's value sits in a statement row: the first
// listed column of its name, or -1. A row too short to reach that position
// has no value for the column (as getValue answers).
std::vector<int64_t> columnPositions(const TableDef& def, const std::vector<std::string>& columns) {
  std::vector<int64_t> out;
  out.reserve(def.columns.size());
  for (const ColumnDef& col : def.columns) {
    int64_t pos = -1;
    for (size_t i = 0; i < columns.size() && pos < 0; ++i)
      if (sameColumnName(columns[i], col.name)) pos = int64_t(i);
    out.push_back(pos);
  }
  return out;
}

std::string_view valueAt(const TextValues& row, int64_t pos) {
  return pos >= 0 && size_t(pos) < row.size() ? std::string_view(row[size_t(pos)]) : kNullMarker;
}

}  // namespace

ValidationResult validateConstraints(const ExecutionContextPtr& ctx, std::string_view table,
                                     const std::vector<std::string>& columns,
                                     const std::vector<TextValues>& rows, bool skipDuplicateChecks,
                                     const std::unordered_set<std::string>* rewrittenKeys,
                                     const std::unordered_set<std::string>* arrivingKeys,
                                     const std::vector<KeyValue>* encoded) {
  // A stored row being rewritten by the same statement does not hold its
  // key or its UNIQUE values against the batch.
  auto heldByOther = [&](const std::string& rowKey) { return !rewrittenKeys || !rewrittenKeys->count(rowKey); };
  const std::string tableName(table);
  const TableDef def = getTableDef(ctx, tableName);
  if (def.columns.empty()) return {};  // not in the catalog: nothing to enforce

  // UNIQUE values of the rows already accepted in this batch.
  std::vector<std::unordered_set<std::string>> batchUnique(def.columns.size());
  // Each CHECK expression is lowered once for the whole batch.
  std::vector<std::pair<const CheckDef*, IRExprPtr>> checks;
  for (const CheckDef& check : def.checks)
    if (check.expr) checks.emplace_back(&check, lowerExpr(check.expr));

  // The rows' keys, and which of them are stored, asked of the store once
  // for the whole statement instead of once per row.
  const bool probeKeys = !skipDuplicateChecks && !def.primaryKey.empty();
  const bool givenKeys = encoded && encoded->size() == rows.size();
  std::vector<std::string> ownKeys;
  std::vector<std::string_view> keys;
  std::vector<bool> stored;
  if (probeKeys) {
    keys.reserve(rows.size());
    if (givenKeys) {
      for (const KeyValue& e : *encoded) keys.push_back(e.first);
    } else {
      ownKeys.reserve(rows.size());
      for (const TextValues& row : rows)
        ownKeys.push_back(fullRowKey(tableName, encodeRow(def, columns, row).keyPart));
      for (const std::string& k : ownKeys) keys.push_back(k);
    }
    // A key the statement rewrites holds nothing against the batch, so only
    // the other keys are asked of the store.
    std::vector<std::string_view> probe;
    std::vector<size_t> probed;
    probe.reserve(keys.size());
    for (size_t r = 0; r < keys.size(); ++r) {
      if (rewrittenKeys && rewrittenKeys->count(std::string(keys[r]))) continue;
      probe.push_back(keys[r]);
      probed.push_back(r);
    }
    stored.assign(keys.size(), false);
    const std::vector<bool> found = entriesExist(*ctx, probe);
    for (size_t i = 0; i < probed.size(); ++i) stored[probed[i]] = found[i];
  }
  // Whether an earlier row of the batch has the same key: equal keys lie
  // side by side once sorted, the first of them in row order first.
  std::vector<bool> repeated(keys.size(), false);
  {
    std::vector<size_t> byKey(keys.size());
    for (size_t r = 0; r < byKey.size(); ++r) byKey[r] = r;
    std::sort(byKey.begin(), byKey.end(), [&](size_t a, size_t b) {
      return keys[a] < keys[b] || (keys[a] == keys[b] && a < b);
    });
    for (size_t i = 1; i < byKey.size(); ++i)
      if (keys[byKey[i]] == keys[byKey[i - 1]]) repeated[byKey[i]] = true;
  }
  const std::vector<int64_t> positions = columnPositions(def, columns);

  for (size_t r = 0; r < rows.size(); ++r) {
    const TextValues& row = rows[r];
    for (size_t c = 0; c < def.columns.size(); ++c) {
      const ColumnDef& col = def.columns[c];
      const std::string_view v = valueAt(row, positions[c]);
      bool null = isNull(v);
      if (col.notNull && null)
        return fail("NOT NULL constraint violated for column '" + col.name + "'");
      if (!col.type.empty() && !null) {
        ValidationResult r = validateType(col.type, v);
        if (!r.success) return r;
      }
      if (!col.refTable.empty() && !col.refColumn.empty() && !null &&
          !parentExists(*ctx, col, std::string(v), arrivingKeys)) {
        return fail("FOREIGN KEY violation: '" + std::string(v) + "' not found in " + col.refTable +
                    "." + col.refColumn);
      }
    }

    if (probeKeys) {
      // Rows of a table without a primary key get a fresh hidden row number,
      // so only keyed tables can meet a stored key.
      const std::string_view k = keys[r];
      if (repeated[r] || (stored[r] && heldByOther(std::string(k)))) {
        return fail("UNIQUE constraint violated: duplicate key '" + shownKey(def, columns, row) +
                    "'");
      }
    }

    if (!skipDuplicateChecks) {
      for (size_t c = 0; c < def.columns.size(); ++c) {
        const ColumnDef& col = def.columns[c];
        if (!col.unique) continue;
        std::string v(valueAt(row, positions[c]));
        if (isNull(v)) continue;
        bool dup = batchUnique[c].count(v) > 0;
        if (!dup) {
          auto idx = ctx->btreeIndexes.find(tableName + "." + col.name);
          if (idx != ctx->btreeIndexes.end() && idx->second) {
            for (const RowRef& ref : liveIndexEntries(*ctx, idx->second, v))
              if (heldByOther(ref.rowKey())) dup = true;
          }
        }
        if (dup)
          return fail("UNIQUE constraint violated: duplicate '" + v + "' for column '" + col.name +
                      "'");
        batchUnique[c].insert(std::move(v));
      }
    }

    if (!checks.empty()) {
      ValueRow vrow;
      for (size_t i = 0; i < columns.size(); ++i) {
        vrow[columns[i]] = i < row.size() ? Value::ofString(row[i]) : Value();
      }
      for (const auto& [check, ir] : checks) {
        // A CHECK refuses the row only when its condition is false: one that
        // cannot be decided because a value is NULL lets the row pass.
        const std::string verdict = valueToString(evalExpr(ir, ctx, vrow));
        if (verdict != "true" && !isNull(verdict)) {
          return fail("CHECK constraint '" + check->name + "' violated");
        }
      }
    }
  }
  if (!skipDuplicateChecks) {
    std::string duplicate = uniqueIndexViolation(ctx, def, columns, rows, rewrittenKeys);
    if (!duplicate.empty()) return fail(duplicate);
  }
  return {};
}

}  // namespace velmora
