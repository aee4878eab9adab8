#include "velmoradb/exec/operators/index_join.h"

#include <algorithm>
#include <unordered_set>

#include "velmoradb/exec/operators/index_path.h"
#include "velmoradb/exec/operators/value_keys.h"
#include "velmoradb/exec/plan_catalog.h"
#include "velmoradb/exec/row_values.h"

namespace velmora {

BTreeIndexPtr joinIndex(const ExecutionContextPtr& ctx, const IRPlan& plan, const std::string& rightColumn) {
  const IRPlan* scan = plan.joinRight.get();
  if (!scan || scan->kind != IRPlanKind::irpkScan || scan->scanTable.empty()) return nullptr;
  const std::string& table = scan->scanTable;
  if (ctx->cteResults.count(table) || ctx->views.count(table)) return nullptr;
  if (ctx->currentTxn && ctx->currentTxn->isActive()) return nullptr;
  const TableDef def = getTableDef(ctx, table);
  if (!def.findColumn(rightColumn)) return nullptr;
  if (std::find(def.primaryKey.begin(), def.primaryKey.end(), rightColumn) != def.primaryKey.end()) return nullptr;
  auto it = ctx->btreeIndexes.find(table + "." + rightColumn);
  return it == ctx->btreeIndexes.end() ? nullptr : it->second;
}

std::optional<std::vector<ValueRow>> indexJoin(const ExecutionContextPtr& ctx, const IRPlan& plan,
                                               const BTreeIndexPtr& index, const JoinSide& left, JoinSide& right,
                                               const std::string& leftKey, const std::string& rightColumn,
                                               bool padLeft) {
  const std::string& table = plan.joinRight->scanTable;
  const std::string prefix = table + ".";
  // Every left row's matches, found before any row is merged: the right
  // side's column names come from all of them.
  std::vector<std::vector<ValueRow>> matches(left.rows.size());
  std::vector<std::string> lookups;
  std::string probeKey, rowKey;
  for (size_t i = 0; i < left.rows.size(); ++i) {
    auto v = left.rows[i].find(leftKey);
    if (v == left.rows[i].end() || isNullValue(v->second)) continue;
    lookups.clear();
    if (!indexEqualityKeys(index, valueToString(v->second), lookups)) return std::nullopt;
    probeKey.clear();
    appendValueKey(probeKey, v->second);
    std::vector<std::string> keys;
    std::unordered_set<std::string> seen;
    for (const auto& k : lookups) {
      for (const RowRef& ref : index->get(k)) {
        const std::string& full = ref.rowKey();
        if (full.compare(0, prefix.size(), prefix) == 0 && seen.insert(full).second) keys.push_back(full);
      }
    }
    // Store order, as a scan returns the rows.
    std::sort(keys.begin(), keys.end());
    for (const auto& full : keys) {
      for (auto& row : execPointRead(ctx, table, full.substr(prefix.size()))) {
        // The entry may be older than the row: the row must still hold the value.
        auto c = row.find(rightColumn);
        if (c == row.end() || isNullValue(c->second)) continue;
        rowKey.clear();
        appendValueKey(rowKey, c->second);
        if (rowKey == probeKey) matches[i].push_back(std::move(row));
      }
    }
  }
  for (auto& m : matches) {
    for (auto& row : m) right.rows.push_back(std::move(row));
  }
  describeJoinSide(ctx, plan.joinRight.get(), right);
  const RowMerger merge(left, right);
  std::vector<ValueRow> out;
  size_t next = 0;
  for (size_t i = 0; i < left.rows.size(); ++i) {
    for (size_t j = 0; j < matches[i].size(); ++j) out.push_back(merge(&left.rows[i], &right.rows[next++]));
    if (matches[i].empty() && padLeft) out.push_back(merge(&left.rows[i], nullptr));
  }
  return out;
}

}  // namespace velmora
