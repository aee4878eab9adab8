#include "velmoradb/exec/operators/index_join.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "velmoradb/exec/operators/index_path.h"
#include "velmoradb/exec/eval/value_keys.h"
#include "velmoradb/exec/catalog/plan_catalog.h"
#include "velmoradb/exec/rows/row_values.h"

namespace velmora {

namespace {

// Looks values up in one table's index and reads the matching rows back from
// the store, once per distinct value: the rows of every lookup are kept in
// one list, and a value seen before gives the positions found the first time.
class IndexProbe {
 public:
  struct Range {
    size_t begin = 0, end = 0;
  };

  IndexProbe(const ExecutionContextPtr& ctx, const BTreeIndexPtr& index, const std::string& table,
             const std::string& column)
      : ctx_(ctx), index_(index), table_(table), column_(column), prefix_(table + ".") {}

  // The positions in rows() of the rows whose column equals `value` as the
  // equality compares them, in store order; none for NULL. Nothing when the
  // index cannot look the value up.
  std::optional<Range> find(const Value& value) {
    if (isNullValue(value)) return Range{};
    probeKey_.clear();
    appendValueKey(probeKey_, value);
    if (auto seen = found_.find(probeKey_); seen != found_.end()) return seen->second;
    lookups_.clear();
    if (!indexEqualityKeys(index_, valueToString(value), lookups_)) return std::nullopt;
    std::vector<std::string> keys;
    std::unordered_set<std::string> seen;
    for (const auto& k : lookups_) {
      for (const RowRef& ref : index_->get(k)) {
        const std::string& full = ref.rowKey();
        if (full.compare(0, prefix_.size(), prefix_) == 0 && seen.insert(full).second) keys.push_back(full);
      }
    }
    // Store order, as a scan returns the rows.
    std::sort(keys.begin(), keys.end());
    Range range{rows_.size(), rows_.size()};
    for (const auto& full : keys) {
      for (auto& row : execPointRead(ctx_, table_, full.substr(prefix_.size()))) {
        // The entry may be older than the row: the row must still hold the value.
        auto c = row.find(column_);
        if (c == row.end() || isNullValue(c->second)) continue;
        rowKey_.clear();
        appendValueKey(rowKey_, c->second);
        if (rowKey_ == probeKey_) rows_.push_back(std::move(row));
      }
    }
    range.end = rows_.size();
    found_.emplace(probeKey_, range);
    return range;
  }

  std::vector<ValueRow>& rows() { return rows_; }

 private:
  const ExecutionContextPtr& ctx_;
  const BTreeIndexPtr& index_;
  const std::string& table_;
  const std::string& column_;
  const std::string prefix_;
  std::vector<ValueRow> rows_;
  std::unordered_map<std::string, Range> found_;
  std::vector<std::string> lookups_;
  std::string probeKey_, rowKey_;
};

// The value a probe row holds under its join column; NULL when it lacks it.
const Value& probeValue(const ValueRow& row, const std::string& column) {
  static const Value kMissing;
  auto v = row.find(column);
  return v == row.end() ? kMissing : v->second;
}

}  // namespace

BTreeIndexPtr joinIndex(const ExecutionContextPtr& ctx, const IRPlan* side, const std::string& column) {
  if (!side || side->kind != IRPlanKind::irpkScan || side->scanTable.empty()) return nullptr;
  const std::string& table = side->scanTable;
  if (ctx->cteResults.count(table) || ctx->views.count(table)) return nullptr;
  if (ctx->currentTxn && ctx->currentTxn->isActive()) return nullptr;
  const TableDef def = getTableDef(ctx, table);
  if (!def.findColumn(column)) return nullptr;
  if (std::find(def.primaryKey.begin(), def.primaryKey.end(), column) != def.primaryKey.end()) return nullptr;
  auto it = ctx->btreeIndexes.find(table + "." + column);
  return it == ctx->btreeIndexes.end() ? nullptr : it->second;
}

std::optional<std::vector<ValueRow>> indexJoin(const ExecutionContextPtr& ctx, const IRPlan& plan,
                                               const BTreeIndexPtr& index, const JoinSide& left, JoinSide& right,
                                               const std::string& leftKey, const std::string& rightColumn,
                                               bool padLeft) {
  IndexProbe probe(ctx, index, plan.joinRight->scanTable, rightColumn);
  // Every left row's matches, found before any row is merged: the right
  // side's column names come from all of them.
  std::vector<IndexProbe::Range> matches(left.rows.size());
  for (size_t i = 0; i < left.rows.size(); ++i) {
    auto found = probe.find(probeValue(left.rows[i], leftKey));
    if (!found) return std::nullopt;
    matches[i] = *found;
  }
  right.rows = std::move(probe.rows());
  describeJoinSide(ctx, plan.joinRight.get(), right);
  const RowMerger merge(left, right);
  std::vector<ValueRow> out;
  for (size_t i = 0; i < left.rows.size(); ++i) {
    for (size_t j = matches[i].begin; j < matches[i].end; ++j) out.push_back(merge(&left.rows[i], &right.rows[j]));
    if (matches[i].begin == matches[i].end && padLeft) out.push_back(merge(&left.rows[i], nullptr));
  }
  return out;
}

bool indexJoinIsCheaper(const ExecutionContextPtr& ctx, const std::string& table, size_t leftRows) {
  // Counting walks the table's keys without reading its rows.
  constexpr size_t kRowsPerLookup = 8;
  if (!ctx->lsm || leftRows > SIZE_MAX / kRowsPerLookup) return false;
  return leftRows * kRowsPerLookup <= ctx->lsm->countPrefix(table + ".");
}

}  // namespace velmora
