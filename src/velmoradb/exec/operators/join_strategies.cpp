#include "velmoradb/exec/operators/join_strategies.h"

#include <unordered_map>

#include "velmoradb/exec/eval_typed.h"
#include "velmoradb/exec/operators/value_keys.h"
#include "velmoradb/exec/row_values.h"

namespace velmora {

namespace {

bool holds(const ExecutionContextPtr& ctx, const IRExprPtr& cond, const ValueRow& merged) {
  return !cond || valueToString(evalExpr(cond, ctx, merged)) == "true";
}

// The key of one side's join column, or false for a NULL or missing value.
bool joinKey(const ValueRow& row, const std::string& name, std::string& key) {
  auto it = row.find(name);
  if (it == row.end() || isNullValue(it->second)) return false;
  key.clear();
  appendValueKey(key, it->second);
  return true;
}

}  // namespace

std::vector<ValueRow> nestedLoopJoin(const ExecutionContextPtr& ctx, const IRPlan& plan, const JoinSide& left,
                                     const JoinSide& right) {
  const bool padLeft = plan.joinKind == JoinKind::jkLeft || plan.joinKind == JoinKind::jkFull;
  const bool padRight = plan.joinKind == JoinKind::jkRight || plan.joinKind == JoinKind::jkFull;
  std::vector<ValueRow> out;
  std::vector<char> rightMatched(padRight ? right.rows.size() : 0, 0);
  const RowMerger merge(left, right);
  for (const auto& l : left.rows) {
    bool matched = false;
    for (size_t j = 0; j < right.rows.size(); ++j) {
      ValueRow merged = merge(&l, &right.rows[j]);
      if (!holds(ctx, plan.joinCond, merged)) continue;
      matched = true;
      if (padRight) rightMatched[j] = 1;
      out.push_back(std::move(merged));
    }
    if (!matched && padLeft) out.push_back(merge(&l, nullptr));
  }
  // A right row matched in the left-driven pass is never padded: the
  // condition is evaluated once per pair.
  for (size_t j = 0; j < rightMatched.size(); ++j) {
    if (!rightMatched[j]) out.push_back(merge(nullptr, &right.rows[j]));
  }
  return out;
}

std::vector<ValueRow> hashJoin(const JoinSide& left, const JoinSide& right, const std::string& leftKey,
                               const std::string& rightKey, bool padLeft) {
  // Built on the right and probed in left-row order, so that rows come out
  // as the nested loop gives them.
  std::unordered_map<std::string, std::vector<size_t>> table;
  table.reserve(right.rows.size());
  std::string key;
  for (size_t j = 0; j < right.rows.size(); ++j) {
    if (joinKey(right.rows[j], rightKey, key)) table[key].push_back(j);
  }
  std::vector<ValueRow> out;
  out.reserve(left.rows.size());
  const RowMerger merge(left, right);
  for (const auto& l : left.rows) {
    const std::vector<size_t>* matches = nullptr;
    if (joinKey(l, leftKey, key)) {
      auto it = table.find(key);
      if (it != table.end()) matches = &it->second;
    }
    if (matches) {
      for (size_t j : *matches) out.push_back(merge(&l, &right.rows[j]));
    } else if (padLeft) {
      out.push_back(merge(&l, nullptr));
    }
  }
  return out;
}

}  // namespace velmora
