// Candidate rows of a SELECT from the table's B+tree indexes.
#include "velmoradb/exec/operators/index_path.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "velmoradb/exec/operators/index_entries.h"
#include "velmoradb/exec/operators/index_range.h"
#include "velmoradb/exec/operators/table_scan.h"
#include "velmoradb/exec/rows/entry_reads.h"
#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/rows/row_format.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/plan/key_lookup.h"

namespace velmora {

namespace {

bool isNumber(const std::string& text) {
  double d;
  return parseNumberText(text, d);
}

// The keys a one-column index may hold rows under that equal the literal:
// the text itself, and for a number every spelling of that number the index
// was given (05, +5, 5.0 and 1_000 equal 5 and 1000 as the condition reads
// them). False when the index cannot answer the equality.
bool equalityKeys(const BTreeIndexPtr& index, const KeyCondition& c, std::vector<std::string>& keys) {
  const std::string& t = c.text;
  if (t.empty() || isNull(t)) return false;
  int64_t n;
  double d;
  auto addSpellings = [&](double value) {
    auto spellings = numberSpellings(index, value);
    if (!spellings) return false;
    for (auto& k : *spellings) keys.push_back(std::move(k));
    return true;
  };
  if (parseIntegerText(t, n)) {
    keys.push_back(std::to_string(n));
    if (keys.back() != t) keys.push_back(t);
    if (!addSpellings(static_cast<double>(n))) return false;
  } else if (parseNumberText(t, d)) {
    // Integer texts compare exactly as integers, other numbers as doubles:
    // past 2^53 one double stands for many integers.
    if (d != d || std::fabs(d) >= 9007199254740992.0) return false;
    keys.push_back(t);
    if (d == std::floor(d)) keys.push_back(std::to_string(static_cast<int64_t>(d)));
    if (!addSpellings(d)) return false;
  } else {
    keys.push_back(t);
  }
  return true;
}

// A text a composite key can be matched on byte for byte.
bool exactComponent(const std::string& text) { return !isNumber(text) && text != kNullMarker; }

BTreeIndexPtr findIndex(const ExecutionContext& ctx, const std::string& name) {
  auto it = ctx.btreeIndexes.find(name);
  return it == ctx.btreeIndexes.end() ? nullptr : it->second;
}

// The stored row under the full row key ("<table>.<key part>"), when the
// current user may read it. The row text moves into the row.
std::optional<ValueRow> pointRead(const ExecutionContextPtr& ctx, const std::string& table, std::string_view rowKey) {
  auto [found, text] = readEntry(ctx, rowKey);  // the open transaction's writes too
  if (!found) return std::nullopt;
  ValueRow row = ValueRow::storedEntry(std::string(rowKey.substr(table.size() + 1)), std::move(text));
  if (!passesPolicy(ctx, table, "SELECT", row)) return std::nullopt;
  return row;
}

// Reads the rows the references name, once each, in the order of their row
// keys: the order a scan of the table gives them in.
class Fetcher {
 public:
  Fetcher(const ExecutionContextPtr& ctx, const std::string& table) : ctx_(ctx), table_(table) {}

  void add(const std::vector<RowRef>& refs) {
    for (const auto& ref : refs) keys_.push_back(ref.rowKey());
  }
  // The row under a full row key of the table.
  void addKey(const std::string& key) { keys_.push_back(key); }
  void addKeys(std::vector<std::string> keys) {
    if (keys_.empty())
      keys_ = std::move(keys);
    else
      keys_.insert(keys_.end(), std::make_move_iterator(keys.begin()),
                   std::make_move_iterator(keys.end()));
  }
  void addScan(const BTreeIndex& index, const std::string& lo, const std::string& hi) {
    for (const auto& [k, refs] : index.scan(lo, hi)) add(refs);
  }
  std::vector<ValueRow> take() {
    std::sort(keys_.begin(), keys_.end());
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
    std::vector<ValueRow> rows;
    for (const std::string& key : keys_) {
      if (key.size() <= table_.size() || key[table_.size()] != '.' ||
          key.compare(0, table_.size(), table_) != 0)
        continue;
      if (auto row = pointRead(ctx_, table_, key)) rows.push_back(std::move(*row));
    }
    keys_.clear();
    return rows;
  }

 private:
  const ExecutionContextPtr& ctx_;
  const std::string& table_;
  std::vector<std::string> keys_;
};

// A lower bound of the table's row count: the most keys one of its indexes
// holds (its primary key's index has one per row); no bound while one of
// them waits for its entries.
size_t tableRowsAtLeast(const ExecutionContext& ctx, const std::string& table) {
  int64_t most = 0;
  const std::string prefix = table + ".";
  for (auto it = ctx.btreeIndexes.lower_bound(prefix);
       it != ctx.btreeIndexes.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    if (!it->second) continue;
    if (indexFillPending(it->second)) return SIZE_MAX;
    most = std::max(most, it->second->size());
  }
  return static_cast<size_t>(most);
}

std::string joinedTexts(const std::vector<KeyCondition>& eqs, const char* sep, bool columns) {
  std::string out;
  for (size_t i = 0; i < eqs.size(); ++i) out += (i ? sep : "") + (columns ? eqs[i].column : eqs[i].text);
  return out;
}

std::optional<std::vector<ValueRow>> choose(std::string* chosen, std::string indexKey) {
  *chosen = std::move(indexKey);
  return std::vector<ValueRow>{};
}

bool allExact(const std::vector<KeyCondition>& eqs) {
  for (const auto& e : eqs)
    if (!exactComponent(e.text)) return false;
  return true;
}

// The primary key's one column of a table whose row keys the store keeps
// the spellings of; empty for other tables.
std::string keptPrimaryKeyColumn(const ExecutionContext& ctx, const std::string& t) {
  auto def = ctx.tables.find(t);
  if (def == ctx.tables.end() || def->second.primaryKey.size() != 1) return std::string();
  return def->second.primaryKey.front();
}

// With `chosen` set, the path is only chosen, not taken: the key of the index
// it would read goes to *chosen and no row is fetched.
std::optional<std::vector<ValueRow>> fromConditions(const ExecutionContextPtr& ctx, const std::string& t,
                                                    const NodePtr& where, std::string* chosen) {
  std::vector<KeyCondition> eqs;
  KeyCondition range;
  collectEq(where, eqs, range);
  Fetcher fetch(ctx, t);

  // Several equalities through the index over those columns, in WHERE order.
  if (eqs.size() >= 2 && allExact(eqs)) {
    if (auto index = findIndex(*ctx, t + "." + joinedTexts(eqs, ".", true))) {
      if (chosen) return choose(chosen, t + "." + joinedTexts(eqs, ".", true));
      fetch.add(index->get(joinedTexts(eqs, "|", false)));
      return fetch.take();
    }
  }
  // Equalities then one range, through the index over all of their columns:
  // the entries under the equality prefix, bounded by the range text.
  if (!eqs.empty() && !range.column.empty() && allExact(eqs) && exactComponent(range.text) && !range.fromInteger) {
    if (auto index = findIndex(*ctx, t + "." + joinedTexts(eqs, ".", true) + "." + range.column)) {
      if (chosen) return choose(chosen, t + "." + joinedTexts(eqs, ".", true) + "." + range.column);
      std::string p = joinedTexts(eqs, "|", false) + "|";
      bool upward = range.op == BinOpKind::bkGt || range.op == BinOpKind::bkGtEq;
      std::string end = p;
      end.back() = static_cast<char>('|' + 1);  // just above every key under the prefix
      if (upward)
        fetch.addScan(*index, p + range.text, end);
      else
        fetch.addScan(*index, p, p + range.text);
      return fetch.take();
    }
  }
  // One equality through its column's index.
  for (const auto& e : eqs) {
    std::vector<std::string> rowKeys;
    if (!equalityRowKeys(ctx, t, e.column, {e.text}, chosen ? nullptr : &rowKeys)) continue;
    if (chosen) return choose(chosen, t + "." + e.column);
    fetch.addKeys(std::move(rowKeys));
    return fetch.take();
  }
  // Range conditions on a column that has an index of its own, while they
  // hold few of the table's rows: a point read costs a few times what a
  // scan pays for a row.
  for (const auto& r : collectRanges(where)) {
    auto index = findIndex(*ctx, t + "." + r.column);
    if (!index) continue;
    const size_t most = std::max<size_t>(64, tableRowsAtLeast(*ctx, t) / 4);
    std::vector<std::string> rowKeys;
    if (!indexRangeRowKeys(index, r.range, rowKeys, most) || rowKeys.size() > most) continue;
    if (chosen) return choose(chosen, t + "." + r.column);
    fetch.addKeys(std::move(rowKeys));
    return fetch.take();
  }
  return std::nullopt;
}

}  // namespace

bool indexEqualityKeys(const BTreeIndexPtr& index, const std::string& text, std::vector<std::string>& keys) {
  KeyCondition c;
  c.text = text;
  return equalityKeys(index, c, keys);
}

BTreeIndexPtr findTableIndex(const ExecutionContext& ctx, const std::string& key) { return findIndex(ctx, key); }

bool equalityRowKeys(const ExecutionContextPtr& ctx, const std::string& table,
                     const std::string& column, const std::vector<std::string>& texts,
                     std::vector<std::string>* rowKeys) {
  // On a one-column primary key whose row keys' spellings the store records,
  // the rows of an index still waiting for its fill are read under their
  // keys: the store's keys are the index's, and the index need not be
  // filled. A filled index answers from memory, which costs less than the
  // store's reads of spellings no row has.
  BTreeIndexPtr index = ctx->btreeIndexes.peek(table + "." + column);
  const bool byRowKey = index && indexFillPending(index) && spellingsKeptInStore(index) &&
                        keptPrimaryKeyColumn(*ctx, table) == column;
  if (index && !byRowKey) index = findIndex(*ctx, table + "." + column);
  if (!index) return false;
  std::vector<std::string> keys;
  KeyCondition c;
  for (const auto& text : texts) {
    c.text = text;
    if (!equalityKeys(index, c, keys)) return false;
  }
  if (!rowKeys) return true;
  if (byRowKey) {
    const std::string prefix = table + "." + column + "=";
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const auto& k : keys) rowKeys->push_back(prefix + escapeRowVal(k));
    std::sort(rowKeys->begin(), rowKeys->end());
  } else {
    *rowKeys = indexedRowKeys(*index, table, keys);
  }
  return true;
}

std::vector<std::string> indexedRowKeys(const BTreeIndex& index, const std::string& table,
                                        const std::vector<std::string>& keys) {
  const std::string prefix = table + ".";
  std::vector<std::string> rowKeys;
  for (const auto& k : keys) {
    // The entry under k, read in place: a lookup would copy its references.
    index.walkFrom(k, [&](const std::string& key, const BTreeIndex::ValueList& refs) {
      if (key != k) return false;
      refs.forEach([&](const RowRef& ref) {
        const std::string& full = ref.rowKey();
        if (full.compare(0, prefix.size(), prefix) == 0) rowKeys.push_back(full);
      });
      return false;
    });
  }
  std::sort(rowKeys.begin(), rowKeys.end());
  rowKeys.erase(std::unique(rowKeys.begin(), rowKeys.end()), rowKeys.end());
  return rowKeys;
}

std::vector<ValueRow> execPointRead(const ExecutionContextPtr& ctx, const std::string& table,
                                    const std::string& keyPart) {
  std::vector<ValueRow> out;
  if (auto row = pointRead(ctx, table, table + "." + keyPart)) out.push_back(std::move(*row));
  return out;
}

namespace {

std::optional<std::vector<ValueRow>> candidates(const ExecutionContextPtr& ctx, const Node& select,
                                                std::string* chosen) {
  const NodePtr& from = select.selFrom();
  if (!from || from->kind != NodeKind::nkFrom || from->fromTable().empty() || from->fromSubquery()) return std::nullopt;
  if (!select.selJoins().empty() || !select.selWhere() || !select.selWhere()->whereExpr()) return std::nullopt;
  const std::string& t = from->fromTable();
  if (ctx->cteResults.count(t) || ctx->views.count(t) || ctx->btreeIndexes.empty()) return std::nullopt;
  if (ctx->currentTxn && ctx->currentTxn->isActive()) return std::nullopt;
  return fromConditions(ctx, t, select.selWhere()->whereExpr(), chosen);
}

}  // namespace

std::optional<std::vector<ValueRow>> indexCandidateRows(const ExecutionContextPtr& ctx, const Node& select) {
  return candidates(ctx, select, nullptr);
}

std::string indexPathKey(const ExecutionContextPtr& ctx, const Node& select) {
  std::string chosen;
  candidates(ctx, select, &chosen);
  return chosen;
}

IRPlan* scanUnderShaping(const IRPlanPtr& plan, const std::string& table) {
  IRPlan* p = plan.get();
  while (p) {
    switch (p->kind) {
      case IRPlanKind::irpkScan:
        return p->scanTable == table ? p : nullptr;
      case IRPlanKind::irpkFilter: p = p->filterSource.get(); break;
      case IRPlanKind::irpkProject: p = p->projectSource.get(); break;
      case IRPlanKind::irpkSort: p = p->sortSource.get(); break;
      case IRPlanKind::irpkLimit: p = p->limitSource.get(); break;
      case IRPlanKind::irpkGroupBy: p = p->groupSource.get(); break;
      default:
        return nullptr;
    }
  }
  return nullptr;
}

bool redirectTableScan(const IRPlanPtr& plan, const std::string& table, const std::string& source) {
  IRPlan* scan = scanUnderShaping(plan, table);
  if (!scan) return false;
  if (scan->scanAlias.empty()) scan->scanAlias = table;
  scan->scanTable = source;
  return true;
}

}  // namespace velmora
