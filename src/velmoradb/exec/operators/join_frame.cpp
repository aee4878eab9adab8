#include "velmoradb/exec/operators/join_frame.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "velmoradb/exec/catalog/plan_catalog.h"
#include "velmoradb/exec/operators/hash_join.h"
#include "velmoradb/exec/operators/index_join.h"
#include "velmoradb/exec/operators/join_reads.h"
#include "velmoradb/exec/operators/join_strategies.h"
#include "velmoradb/exec/operators/plan_exec.h"
#include "velmoradb/exec/rows/row_values.h"

namespace velmora {

namespace {

bool isPseudo(const std::string& name) { return !name.empty() && name[0] == '$'; }

// The table of the scan at the bottom of a chain of scans; empty otherwise.
const IRPlan* scanOf(const IRPlan* plan) {
  return plan && plan->kind == IRPlanKind::irpkScan && !plan->scanTable.empty() ? plan : nullptr;
}

// Whether a side answers to `q`, by a qualifier or by the qualified names
// its rows carry.
bool answersTo(const JoinSide& s, const std::string& q) {
  if (std::find(s.qualifiers.begin(), s.qualifiers.end(), q) != s.qualifiers.end()) return true;
  return std::any_of(s.columns.begin(), s.columns.end(), [&](const std::string& c) {
    return c.size() > q.size() && c.compare(0, q.size(), q) == 0 && c[q.size()] == '.';
  });
}

// Whether an aliased scan's table name still names its columns: only where
// the other side does not answer to it.
bool keepsTableName(const JoinSide& side, const JoinSide& other) {
  return !side.aliasedTable.empty() && !answersTo(other, side.aliasedTable);
}

}  // namespace

void describeJoinSide(const ExecutionContextPtr& ctx, const IRPlan* plan, JoinSide& side) {
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& name) {
    if (!isPseudo(name) && seen.insert(name).second) side.columns.push_back(name);
  };
  if (const IRPlan* scan = scanOf(plan)) {
    side.qualifiers.push_back(scanQualifier(*scan));
    if (scan->scanAlias != scan->scanTable) side.aliasedTable = scan->scanTable;
    // A WITH result of the table's name has its own columns.
    if (!ctx->cteResults.count(scan->scanTable)) {
      for (const auto& c : getTableDef(ctx, scan->scanTable).columns) add(c.name);
    }
  } else if (plan && !plan->derivedAlias.empty()) {
    // A FROM subquery's rows answer to its alias; every name they carry is
    // one of its output columns.
    side.qualifiers.push_back(plan->derivedAlias);
    for (const auto& row : side.rows) {
      for (const auto& [name, v] : row) add(name);
    }
    return;
  }
  auto addOwn = [&](const std::string& name) {
    // Outer columns a correlated scan adds are qualified; they are not
    // the side's own columns.
    if (side.qualifiers.empty() || name.find('.') == std::string::npos) add(name);
  };
  // Rows of one table mostly carry the same names: a row whose names are
  // the previous row's adds nothing. A stored row's names are read without
  // decoding it; a decoded row's are the shared copies of its names.
  std::vector<const std::string*> previous;
  std::vector<std::string> previousStored;
  std::vector<std::string_view> stored;
  for (const auto& row : side.rows) {
    if (row.storedNames(stored)) {
      if (std::equal(stored.begin(), stored.end(), previousStored.begin(), previousStored.end()))
        continue;
      previousStored.assign(stored.begin(), stored.end());
      for (const std::string& name : previousStored) addOwn(name);
      continue;
    }
    if (row.size() == previous.size() &&
        std::equal(row.begin(), row.end(), previous.begin(),
                   [](const auto& cell, const std::string* name) { return &cell.first == name; }))
      continue;
    previous.clear();
    for (const auto& [name, v] : row) {
      previous.push_back(&name);
      addOwn(name);
    }
  }
}

RowMerger::RowMerger(const JoinSide& l, const JoinSide& r, const std::vector<std::string>* read) {
  std::unordered_map<std::string, size_t> at;
  auto put = [&](std::string name, bool fromRight, const std::string& column) {
    auto [it, fresh] = at.try_emplace(std::move(name), cells_.size());
    // Shared copies of both names: a side's rows hold the same copies, so
    // the cell a lookup wants is known by its address, without comparing texts.
    Cell cell{&internColumnName(it->first), fromRight, &internColumnName(column)};
    if (fresh) {
      cells_.push_back(cell);
    } else {
      cells_[it->second] = cell;
    }
  };
  for (const auto& c : l.columns) put(c, false, c);
  for (const auto& c : r.columns) {
    if (auto shared = at.find(c); shared != at.end()) {
      cells_[shared->second].alsoRight = true;
    } else {
      put(c, true, c);
    }
  }
  for (const JoinSide* side : {&l, &r}) {
    const std::string& t = side->aliasedTable;
    if (!keepsTableName(*side, side == &l ? r : l)) continue;
    for (const auto& c : side->columns) {
      if (c.find('.') == std::string::npos) put(t + "." + c, side == &r, c);
    }
  }
  for (const JoinSide* side : {&l, &r}) {
    for (const auto& q : side->qualifiers) {
      for (const auto& c : side->columns) {
        if (c.find('.') == std::string::npos) put(q + "." + c, side == &r, c);
      }
    }
  }
  if (read) {
    std::erase_if(cells_, [&](const Cell& cell) {
      return std::find(read->begin(), read->end(), *cell.name) == read->end();
    });
  }
}

const ValueRow* RowMerger::Cell::rowOf(const ValueRow* left, const ValueRow* right) const {
  return fromRight || (!left && alsoRight) ? right : left;
}

const Value* RowMerger::Cell::valueIn(const ValueRow* left, const ValueRow* right) const {
  const ValueRow* row = rowOf(left, right);
  if (!row) return nullptr;
  auto it = row->find(*column);
  return it == row->end() ? nullptr : &it->second;
}

bool RowMerger::Cell::textIn(const ValueRow* left, const ValueRow* right, std::string& out) const {
  const ValueRow* row = rowOf(left, right);
  if (!row) return false;
  // A stored row not decoded yet is read in place, as the evaluator reads it.
  if (row->storedPending()) return row->peekStoredText(*column, out);
  const Value* v = valueIn(left, right);
  if (!v) return false;
  out = v->kind() == ValueKind::vkString ? v->strVal() : valueToString(*v);
  return true;
}

const RowMerger::Cell* RowMerger::cellNamed(std::string_view name) const {
  for (const Cell& cell : cells_) {
    if (*cell.name == name) return &cell;
  }
  return nullptr;
}

ValueRow RowMerger::operator()(const ValueRow* left, const ValueRow* right) const {
  ValueRow out;
  out.reserve(cells_.size());
  for (const Cell& cell : cells_) {
    const Value* v = cell.valueIn(left, right);
    // The merged names are distinct: each is added without a search.
    out.appendInterned(*cell.name, v ? *v : Value());
  }
  return out;
}

ColumnSource resolveJoinColumn(const IRExpr& field, const JoinSide& l, const JoinSide& r) {
  ColumnSource src;
  // A column of an enclosing query's row is no column of either side.
  if (field.kind != IRExprKind::irekField || field.fieldPath.empty() || field.fieldOuter > 0)
    return src;
  const std::string& last = field.fieldPath.back();
  auto has = [](const JoinSide& s, const std::string& name) {
    return std::find(s.columns.begin(), s.columns.end(), name) != s.columns.end();
  };
  if (field.fieldPath.size() > 1) {
    std::string qualifier;
    for (size_t i = 0; i + 1 < field.fieldPath.size(); ++i) {
      if (i) qualifier += '.';
      qualifier += field.fieldPath[i];
    }
    const std::string full = qualifier + "." + last;
    // The right side's qualified names are written last and win.
    auto viaQualifier = [&](const JoinSide& s) {
      if (!has(s, last)) return false;
      if (std::find(s.qualifiers.begin(), s.qualifiers.end(), qualifier) != s.qualifiers.end())
        return true;
      return qualifier == s.aliasedTable && keepsTableName(s, &s == &l ? r : l);
    };
    if (viaQualifier(r)) return {ColumnSource::kRight, last};
    if (has(r, full)) return {ColumnSource::kRight, full};
    if (viaQualifier(l)) return {ColumnSource::kLeft, last};
    if (has(l, full)) return {ColumnSource::kLeft, full};
  }
  // The plain name: the left side's value wins.
  if (has(l, last)) return {ColumnSource::kLeft, last};
  if (has(r, last)) return {ColumnSource::kRight, last};
  return src;
}

bool joinEquality(const IRExpr* cond, const JoinSide& l, const JoinSide& r, std::string& leftName,
                  std::string& rightName) {
  if (!cond || cond->kind != IRExprKind::irekBinary || cond->binOp != IRBinOp::irEq) return false;
  if (!cond->binLeft || !cond->binRight) return false;
  ColumnSource a = resolveJoinColumn(*cond->binLeft, l, r);
  ColumnSource b = resolveJoinColumn(*cond->binRight, l, r);
  if (a.side == ColumnSource::kRight && b.side == ColumnSource::kLeft) std::swap(a, b);
  if (a.side != ColumnSource::kLeft || b.side != ColumnSource::kRight) return false;
  leftName = std::move(a.name);
  rightName = std::move(b.name);
  return true;
}

std::vector<ValueRow> execJoinNode(const ExecutionContextPtr& ctx, IRPlan& plan, size_t need,
                                   JoinReader* reader) {
  if (auto first = innerJoinFirstRows(ctx, plan, need)) return std::move(*first);
  JoinSide left;
  left.rows = executePlan(ctx, plan.joinLeft, plan.joinKind == JoinKind::jkLeft ? need : kAllRows);
  describeJoinSide(ctx, plan.joinLeft.get(), left);
  if (plan.joinLateral) return execLateralJoin(ctx, plan, left);
  auto forced = ctx->settings.find(kJoinStrategySetting);
  const std::string strategy = forced == ctx->settings.end() ? std::string() : forced->second;
  const bool indexOk = (plan.joinKind == JoinKind::jkInner || plan.joinKind == JoinKind::jkLeft) &&
                       (strategy.empty() || strategy == "index");
  if (indexOk) {
    // An indexed right column is looked up instead of reading its table,
    // when the left side's lookups read fewer rows than the table holds.
    JoinSide declared;
    describeJoinSide(ctx, plan.joinRight.get(), declared);
    std::string leftKey, rightKey;
    if (joinEquality(plan.joinCond.get(), left, declared, leftKey, rightKey)) {
      BTreeIndexPtr index = joinIndex(ctx, plan.joinRight.get(), rightKey);
      if (index && (strategy == "index" || indexJoinIsCheaper(ctx, plan.joinRight->scanTable, left.rows.size()))) {
        JoinSide right;
        auto rows = indexJoin(ctx, plan, index, left, right, leftKey, rightKey, plan.joinKind == JoinKind::jkLeft);
        if (rows) {
          plan.joinStrategy = JoinStrategy::jsIndexJoin;
          plan.joinHashCol = rightKey;
          return std::move(*rows);
        }
      }
    }
  }
  JoinSide right;
  right.rows = executePlan(ctx, plan.joinRight);
  describeJoinSide(ctx, plan.joinRight.get(), right);

  if (plan.joinKind == JoinKind::jkCross) {
    std::vector<ValueRow> out;
    out.reserve(left.rows.size() * right.rows.size());
    const RowMerger merge(left, right);
    for (const auto& l : left.rows) {
      for (const auto& r : right.rows) out.push_back(merge(&l, &r));
    }
    return out;
  }
  EquiJoinKeys keys;
  if (strategy != "nested_loop" && splitEquiJoin(plan.joinCond.get(), left, right, keys)) {
    plan.joinStrategy = JoinStrategy::jsHashJoin;
    plan.joinHashCol = keys.right.front();
    // The other conditions are tested on the merged rows: they keep the
    // cells they read, or every cell.
    if (!reader) return hashJoin(ctx, plan, left, right, keys);
    if (reader->project && keys.residual.empty()) {
      reader->projected = true;
      return hashJoin(ctx, plan, left, right, keys, nullptr, reader->project);
    }
    std::vector<std::string> names = reader->names;
    bool known = true;
    for (const IRExpr* cond : keys.residual) known = known && addNamesRead(*cond, names);
    return hashJoin(ctx, plan, left, right, keys, known ? &names : nullptr);
  }
  plan.joinStrategy = JoinStrategy::jsNestedLoop;
  return nestedLoopJoin(ctx, plan, left, right);
}

}  // namespace velmora
