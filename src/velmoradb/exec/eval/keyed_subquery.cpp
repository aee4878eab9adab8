#include "velmoradb/exec/eval/keyed_subquery.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "velmoradb/exec/catalog/plan_catalog.h"
#include "velmoradb/exec/eval/eval_text.h"
#include "velmoradb/exec/eval/value_keys.h"
#include "velmoradb/exec/operators/row_stream.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/operators/index_path.h"
#include "velmoradb/exec/operators/table_scan.h"
#include "velmoradb/plan/ir_walk.h"

namespace velmora {

class KeyedSubquery {
 public:
  const IRPlan* scan = nullptr;
  // Pair by pair: the table's column and the enclosing row's expression.
  std::vector<const IRExpr*> innerColumns, outerColumns;
  // Conjuncts that read nothing of the enclosing row, applied while building.
  std::vector<const IRExpr*> buildConditions;
  // Whether the answer of EXISTS follows from the matching rows alone.
  bool existsFromMatches = false;

  // Only the keys are kept when the subquery answers nothing but EXISTS.
  bool keysOnly = false;
  bool built = false;
  std::unordered_map<std::string, std::vector<ValueRow>> rows;
  std::unordered_set<std::string> keys;

  // The index road: the one-column index over innerColumns[lookupPair],
  // chosen on first use; null when none serves (or lookups stopped paying).
  bool useIndexes = true;
  bool indexChecked = false;
  BTreeIndexPtr index;
  size_t lookupPair = 0;
  uint64_t lookups = 0;
  std::optional<uint64_t> tableRows;  // counted when the lookups grow many
  std::vector<ValueRow> fetched;  // the rows of the latest lookup
};

namespace {

using ReadsOuter = std::function<bool(const IRExpr&)>;

// Whether the expression reads the enclosing row, or holds a subquery (which
// could read the table the keyed rows stand in for): either keeps the
// expression from being moved or shared.
bool anyField(const IRExpr* root, const ReadsOuter& test) {
  return !walkExpr(root, [&](const IRExpr& e) {
    switch (e.kind) {
      case IRExprKind::irekField:
        return test(e) ? IRWalk::irwStop : IRWalk::irwSkip;
      case IRExprKind::irekExists:
      case IRExprKind::irekSubquery:
        return IRWalk::irwStop;
      default:
        return IRWalk::irwChildren;
    }
  });
}

bool hasAggregate(const IRExprs& exprs) {
  for (const auto& e : exprs) {
    if (e && (e->kind == IRExprKind::irekAggregate || e->kind == IRExprKind::irekWindowFunc))
      return true;
  }
  return false;
}

// The key of the row's values for `columns`; false when one is NULL.
bool keyOf(const std::vector<const IRExpr*>& columns, const ExecutionContextPtr& ctx,
           const EvalRow& row, std::string& key) {
  key.clear();
  for (const IRExpr* c : columns) {
    std::string text = evalTextExpr(c, ctx, row);
    if (text == kNullText) return false;
    appendValueKey(key, Value::ofString(std::move(text)));
  }
  return true;
}

// The enclosing row holds every correlated column (else its value would
// come from somewhere the plain run reads it from, such as an inner column
// of the same name).
bool rowHoldsColumns(const std::vector<const IRExpr*>& columns, const EvalRow& row) {
  for (const IRExpr* c : columns) {
    if (!row.contains(fullFieldName(*c)) && !row.contains(c->fieldPath.back())) return false;
  }
  return true;
}

bool readsOnlyRows(const std::vector<const IRExpr*>& exprs) {
  for (const IRExpr* e : exprs) {
    if (!exprReadsOnlyRow(e)) return false;
  }
  return true;
}

// Whether the row of the table passes the conditions read while building.
bool passesBuildConditions(const KeyedSubquery& k, const ExecutionContextPtr& ctx, const EvalRow& row) {
  for (const IRExpr* c : k.buildConditions) {
    if (evalTextExpr(c, ctx, row) != "true") return false;
  }
  return true;
}

void build(KeyedSubquery& k, const ExecutionContextPtr& ctx) {
  k.built = true;
  // The table's own rows are read and tested as a scan outside any enclosing
  // row reads them: a name the row lacks never comes from the enclosing row.
  OuterRowSwap hidden(*ctx);
  std::string key;
  auto take = [&](ValueRow&& row) {
    EvalRow view(row);
    if (!passesBuildConditions(k, ctx, view)) return true;
    if (!keyOf(k.innerColumns, ctx, view, key)) return true;
    if (k.keysOnly) {
      k.keys.insert(key);
    } else {
      k.rows[key].push_back(std::move(row));
    }
    return true;
  };
  scanTableRows(ctx, k.scan->scanTable, take,
                readsOnlyRows(k.buildConditions) && readsOnlyRows(k.innerColumns));
}

// The one-column index (primary key, UNIQUE or secondary) over one of the
// correlated columns of the table, when its entries can stand for a scan:
// a stored table that no WITH result or view shadows, outside a transaction
// (whose writes only a scan sees).
void chooseIndex(KeyedSubquery& k, const ExecutionContextPtr& ctx) {
  k.indexChecked = true;
  const std::string& table = k.scan->scanTable;
  if (!k.useIndexes || ctx->btreeIndexes.empty() || ctx->cteResults.count(table) || ctx->views.count(table))
    return;
  if (ctx->currentTxn && ctx->currentTxn->isActive()) return;
  const TableDef def = getTableDef(ctx, table);
  for (size_t i = 0; i < k.innerColumns.size(); ++i) {
    const std::vector<std::string>& path = k.innerColumns[i]->fieldPath;
    if (path.size() > 2 || (path.size() == 2 && path.front() != scanQualifier(*k.scan))) continue;
    if (!def.findColumn(path.back())) continue;
    k.index = findTableIndex(*ctx, table + "." + path.back());
    if (!k.index) continue;
    k.lookupPair = i;
    return;
  }
}

// A lookup and the read of its rows cost several times what a scanned row
// costs: from the 1024th lookup on, each time their number doubles, they go
// on only while they read fewer rows than the table holds (counted once);
// the rest come from the hash table.
constexpr uint64_t kLookupsBeforeCount = 1024;
constexpr uint64_t kRowsPerLookup = 8;

bool lookupsPay(KeyedSubquery& k, const ExecutionContextPtr& ctx) {
  ++k.lookups;
  if (k.lookups < kLookupsBeforeCount || (k.lookups & (k.lookups - 1)) != 0) return true;
  if (!ctx->lsm) return false;
  if (!k.tableRows) k.tableRows = ctx->lsm->countPrefix(k.scan->scanTable + ".");
  return k.lookups * kRowsPerLookup <= *k.tableRows;
}

// The table's rows whose correlated columns equal the enclosing row's, read
// through the index into k.fetched in the order a scan gives them. False
// when the index road does not answer for this row (the hash table then does).
bool lookedUp(KeyedSubquery& k, const ExecutionContextPtr& ctx, const EvalRow& row) {
  if (!k.indexChecked) chooseIndex(k, ctx);
  if (!k.index) return false;
  const std::string& table = k.scan->scanTable;
  if (ctx->cteResults.count(table)) return false;
  k.fetched.clear();
  std::string outerKey;
  if (!keyOf(k.outerColumns, ctx, row, outerKey)) return true;  // a NULL equals nothing
  std::vector<std::string> lookupKeys;
  const std::string text = evalTextExpr(k.outerColumns[k.lookupPair], ctx, row);
  if (!indexEqualityKeys(k.index, text, lookupKeys)) return false;
  if (!lookupsPay(k, ctx)) {
    k.index = nullptr;
    return false;
  }
  OuterRowSwap hidden(*ctx);  // the table's rows are read without the enclosing row
  std::string innerKey;
  for (const auto& full : indexedRowKeys(*k.index, table, lookupKeys)) {
    // The read applies the read grant and the policies; an entry may be
    // older than its row, so the row is tested as the hash table tests it.
    for (auto& r : execPointRead(ctx, table, full.substr(table.size() + 1))) {
      EvalRow view(r);
      if (!keyOf(k.innerColumns, ctx, view, innerKey) || innerKey != outerKey) continue;
      if (!passesBuildConditions(k, ctx, view)) continue;
      k.fetched.push_back(std::move(r));
    }
  }
  return true;
}

const std::vector<ValueRow>* matches(KeyedSubquery& k, const ExecutionContextPtr& ctx,
                                     const EvalRow& row, bool& known) {
  known = rowHoldsColumns(k.outerColumns, row);
  if (!known) return nullptr;
  if (lookedUp(k, ctx, row)) return &k.fetched;
  if (!k.built) build(k, ctx);
  std::string key;
  if (!keyOf(k.outerColumns, ctx, row, key)) return nullptr;
  auto it = k.rows.find(key);
  return it == k.rows.end() ? nullptr : &it->second;
}

}  // namespace

KeyedSubqueryPtr keyedSubqueryFor(const IRPlan& plan, const ReadsOuter& readsOuter,
                                  bool existsOnly, bool useIndexes) {
  auto k = std::make_shared<KeyedSubquery>();
  k->useIndexes = useIndexes;
  // Down the chain to the filter over the scan; only the filter may read
  // the enclosing row.
  bool rowsKept = true;
  const IRPlan* p = &plan;
  auto readsOuterAny = [&](const IRExprs& list) {
    for (const auto& e : list) {
      if (anyField(e.get(), readsOuter)) return true;
    }
    return false;
  };
  while (p && p->kind != IRPlanKind::irpkFilter) {
    switch (p->kind) {
      case IRPlanKind::irpkProject:
        if (readsOuterAny(p->projectExprs)) return nullptr;
        if (hasAggregate(p->projectExprs)) rowsKept = false;
        p = p->projectSource.get();
        break;
      case IRPlanKind::irpkSort:
        if (readsOuterAny(p->sortExprs)) return nullptr;
        p = p->sortSource.get();
        break;
      case IRPlanKind::irpkLimit:
        if (p->limitOffset > 0 || (p->limitHasCount && p->limitCount < 1)) rowsKept = false;
        p = p->limitSource.get();
        break;
      case IRPlanKind::irpkGroupBy:
        if (readsOuterAny(p->groupKeys) || readsOuterAny(p->groupAggs) ||
            anyField(p->groupHaving.get(), readsOuter))
          return nullptr;
        for (const auto& set : p->groupingSets) {
          if (readsOuterAny(set)) return nullptr;
        }
        rowsKept = false;
        p = p->groupSource.get();
        break;
      default:
        return nullptr;
    }
  }
  if (!p || !p->filterCond || !p->filterSource) return nullptr;
  const IRPlan* scan = p->filterSource.get();
  if (scan->kind != IRPlanKind::irpkScan || scan->scanTable.empty()) return nullptr;
  k->scan = scan;
  bool residualReadsOuter = false;
  for (const IRExpr* e : andConjuncts(p->filterCond.get())) {
    if (e && e->kind == IRExprKind::irekBinary && e->binOp == IRBinOp::irEq && e->binLeft &&
        e->binRight && e->binLeft->kind == IRExprKind::irekField &&
        e->binRight->kind == IRExprKind::irekField && !e->binLeft->fieldPath.empty() &&
        !e->binRight->fieldPath.empty()) {
      const bool leftOuter = readsOuter(*e->binLeft), rightOuter = readsOuter(*e->binRight);
      if (leftOuter != rightOuter) {
        k->innerColumns.push_back(leftOuter ? e->binRight.get() : e->binLeft.get());
        k->outerColumns.push_back(leftOuter ? e->binLeft.get() : e->binRight.get());
        continue;
      }
    }
    if (anyField(e, [](const IRExpr&) { return false; })) return nullptr;
    if (anyField(e, readsOuter)) {
      residualReadsOuter = true;
    } else {
      k->buildConditions.push_back(e);
    }
  }
  if (k->innerColumns.empty()) return nullptr;
  k->existsFromMatches = rowsKept && !residualReadsOuter;
  k->keysOnly = existsOnly && k->existsFromMatches;
  return k;
}

std::optional<std::vector<ValueRow>> keyedRows(
    KeyedSubquery& k, const ExecutionContextPtr& ctx, const EvalRow& row,
    const std::function<std::vector<ValueRow>()>& runWithOuterRow) {
  if (k.keysOnly) return std::nullopt;
  bool known = false;
  const std::vector<ValueRow>* found = matches(k, ctx, row, known);
  if (!known) return std::nullopt;
  // The matching rows stand for the table while the plan runs; its filter
  // then holds for them exactly where it holds over the whole table.
  const std::string& table = k.scan->scanTable;
  std::optional<std::vector<ValueRow>> saved;
  if (auto it = ctx->cteResults.find(table); it != ctx->cteResults.end())
    saved = std::move(it->second);
  if (found == &k.fetched) {
    ctx->cteResults[table] = std::move(k.fetched);
  } else {
    ctx->cteResults[table] = found ? *found : std::vector<ValueRow>{};
  }
  auto restore = [&] {
    if (saved) {
      ctx->cteResults[table] = std::move(*saved);
    } else {
      ctx->cteResults.erase(table);
    }
  };
  std::vector<ValueRow> out;
  try {
    out = runWithOuterRow();
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return out;
}

std::optional<bool> keyedExists(KeyedSubquery& k, const ExecutionContextPtr& ctx,
                                const EvalRow& row) {
  if (!k.existsFromMatches) return std::nullopt;
  if (!rowHoldsColumns(k.outerColumns, row)) return std::nullopt;
  if (lookedUp(k, ctx, row)) return !k.fetched.empty();
  if (!k.built) build(k, ctx);
  std::string key;
  if (!keyOf(k.outerColumns, ctx, row, key)) return false;
  if (k.keysOnly) return k.keys.count(key) > 0;
  auto it = k.rows.find(key);
  return it != k.rows.end() && !it->second.empty();
}

}  // namespace velmora
