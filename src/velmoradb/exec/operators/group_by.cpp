/*
 * Turns the rows of the group source into one row per group, once for each grouping set. Unless
 * streamWholeInputGroup answers the plan, the whole input is held in memory, because every set
 * scans it again from the start. Within a set, the encoded key values lead through a hash index to
 * a Group, which remembers its first row by position, so the input must not change until the last
 * set is done. Key expressions travel as raw pointers borrowed from the plan, which has to outlive
 * them.
 */
#include "velmoradb/exec/operators/group_by.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "velmoradb/core/errors.h"
#include "velmoradb/exec/operators/aggregate_stream.h"
#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/operators/aggregate_accumulator.h"
#include "velmoradb/exec/eval/value_keys.h"
#include "velmoradb/exec/operators/plan_exec.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/plan/aggregate_slots.h"

namespace velmora {

namespace {

using KeySet = std::vector<const IRExpr*>;

struct Group {
  // SIZE_MAX stands for a group without rows, which execGroupByNode pairs with an empty first row.
  size_t first;  // index of the group's first input row
  // Parallel to the plan's aggregates: groupRow reads position i here for aggregate i there.
  std::vector<AggregateAccumulator> aggs;
};

bool isColumnKey(const IRExpr* k) { return k && k->kind == IRExprKind::irekField && !k->fieldPath.empty(); }

std::string fieldName(const IRExpr& k) {
  std::string full;
  for (size_t i = 0; i < k.fieldPath.size(); ++i) {
    if (i) full += '.';
    full += k.fieldPath[i];
  }
  return full;
}

// Every key expression of any set, each once (by structure).
KeySet allKeys(const std::vector<KeySet>& sets) {
  KeySet out;
  std::vector<std::string> seen;
  for (const auto& set : sets) {
    for (const IRExpr* k : set) {
      // Sets can hold separate expression objects for the same key, so the structure is compared
      // and not the pointer.
      std::string s = exprStructureKey(k);
      if (std::find(seen.begin(), seen.end(), s) == seen.end()) {
        seen.push_back(std::move(s));
        out.push_back(k);
      }
    }
  }
  return out;
}

ValueRow groupRow(const ExecutionContextPtr& ctx, const KeySet& set, const KeySet& rolledUp, const ValueRow& first,
                  const Group& g, const IRExprs& aggs) {
  ValueRow row;
  for (const auto& [name, v] : first) {
    // The emptiness test has to come first, as name[0] is read after it.
    if (name.empty() || name[0] != '$') row.insert_or_assign(name, v);
  }
  // A key column reads back as stored ('05' stays 05), like a selected column.
  EvalRow view(first);
  // A computed key's value has a column of its own, which the projection,
  // HAVING and ORDER BY read in place of the expression.
  for (const IRExpr* k : set) {
    if (isColumnKey(k))
      row.insert_or_assign(k->fieldPath.back(), evalColumnForOutput(*k, ctx.get(), view));
    if (isComputedGroupKey(k)) row.insert_or_assign(groupKeyColumn(*k), evalExpr(k, ctx, view));
  }
  for (const IRExpr* k : rolledUp) {
    if (isComputedGroupKey(k)) row.insert_or_assign(groupKeyColumn(*k), Value());
    if (!isColumnKey(k)) continue;
    row.insert_or_assign(k->fieldPath.back(), Value());
    // The copied first row may hold the key under its short or its dotted name. For t.a both "a"
    // and "t.a" become NULL, or the first row's value would show through in a subtotal.
    if (k->fieldPath.size() > 1) row.insert_or_assign(fieldName(*k), Value());
  }
  for (size_t i = 0; i < aggs.size(); ++i) setText(row, aggregateSlotColumn(*aggs[i]), g.aggs[i].result());
  return row;
}

std::vector<AggregateAccumulator> freshAccumulators(const ExecutionContextPtr& ctx, const IRExprs& aggs) {
  std::vector<AggregateAccumulator> out;
  out.reserve(aggs.size());
  for (const auto& a : aggs) out.emplace_back(*a, ctx);
  return out;
}

}  // namespace

std::vector<KeySet> expandGroupingSets(const IRPlan& plan) {
  KeySet keys;
  for (const auto& k : plan.groupKeys) keys.push_back(k.get());
  std::vector<KeySet> sets;
  switch (plan.groupingSetsKind) {
    case GroupingSetsKind::gskNone:
      sets.push_back(keys);
      break;
    case GroupingSetsKind::gskGroupingSets:
      for (const auto& set : plan.groupingSets) {
        KeySet s;
        for (const auto& k : set) s.push_back(k.get());
        sets.push_back(std::move(s));
      }
      break;
    case GroupingSetsKind::gskRollup:
      // The test reads n before the decrement, so the unsigned counter ends after 0: keys (a, b)
      // give (a, b), (a), ().
      for (size_t n = keys.size() + 1; n-- > 0;) sets.emplace_back(keys.begin(), keys.begin() + n);
      break;
    case GroupingSetsKind::gskCube: {
      if (keys.size() > kMaxCubeKeys) {
        throw ValueError("CUBE of " + std::to_string(keys.size()) + " keys exceeds the limit of " +
                         std::to_string(kMaxCubeKeys));
      }
      const uint64_t count = uint64_t{1} << keys.size();
      for (uint64_t j = 0; j < count; ++j) {
        KeySet s;
        for (size_t i = 0; i < keys.size(); ++i) {
          // The first key takes the highest bit: for keys (a, b), j = 0, 1, 2, 3 gives (), (b),
          // (a), (a, b). The limit checked above also keeps the shift below 64 bits.
          if (j & (uint64_t{1} << (keys.size() - 1 - i))) s.push_back(keys[i]);
        }
        sets.push_back(std::move(s));
      }
      break;
    }
  }
  return sets;
}

std::vector<ValueRow> execGroupByNode(const ExecutionContextPtr& ctx, const IRPlan& plan) {
  if (auto streamed = streamWholeInputGroup(ctx, plan)) return std::move(*streamed);
  std::vector<ValueRow> input = executePlan(ctx, plan.groupSource);
  // With nothing to group or compute the rows pass through; going on would collapse them into a
  // single group of the empty set.
  if (plan.groupKeys.empty() && plan.groupingSetsKind == GroupingSetsKind::gskNone && plan.groupAggs.empty() &&
      !plan.groupHaving) {
    return input;
  }
  const std::vector<KeySet> sets = expandGroupingSets(plan);
  const KeySet every = allKeys(sets);
  std::vector<ValueRow> out;
  const ValueRow none;
  std::string key;
  for (const KeySet& set : sets) {
    KeySet rolledUp;
    for (const IRExpr* k : every) {
      bool inSet = false;
      for (const IRExpr* s : set) inSet = inSet || exprStructureKey(s) == exprStructureKey(k);
      if (!inSet) rolledUp.push_back(k);
    }
    std::vector<Group> groups;
    std::unordered_map<std::string, size_t> index;
    index.reserve(set.empty() ? 1 : 64);
    for (size_t r = 0; r < input.size(); ++r) {
      const ValueRow& row = input[r];
      // The buffer is reused between rows. For the empty set it stays empty, so all rows share one
      // group.
      key.clear();
      if (!set.empty()) {
        EvalRow view(row);
        for (const IRExpr* k : set) appendValueKey(key, evalExpr(k, ctx, view));
      }
      // groups.size() is the position the new group takes in the push_back that follows, so the
      // two must stay together. Keys x, y, x land in groups 0, 1, 0.
      auto [it, fresh] = index.try_emplace(key, groups.size());
      if (fresh) groups.push_back(Group{r, freshAccumulators(ctx, plan.groupAggs)});
      for (auto& acc : groups[it->second].aggs) acc.add(row);
    }
    // The empty grouping set is one group even over no rows.
    if (set.empty() && groups.empty()) groups.push_back(Group{SIZE_MAX, freshAccumulators(ctx, plan.groupAggs)});
    for (const Group& g : groups) {
      const ValueRow& first = g.first == SIZE_MAX ? none : input[g.first];
      ValueRow row = groupRow(ctx, set, rolledUp, first, g, plan.groupAggs);
      // HAVING runs on the finished group row, where the aggregate values are already in their
      // slot columns.
      if (plan.groupHaving && valueToString(evalExpr(plan.groupHaving, ctx, row)) != "true") continue;
      out.push_back(std::move(row));
    }
  }
  return out;
}

}  // namespace velmora
