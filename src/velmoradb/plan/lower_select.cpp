#include "velmoradb/plan/lower_select.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <unordered_map>

#include "velmoradb/core/errors.h"
#include "velmoradb/plan/aggregate_slots.h"
#include "velmoradb/plan/lower_expr.h"
#include "velmoradb/plan/query_scope.h"
#include "velmoradb/plan/sql_text.h"

namespace velmora {

namespace {

IRPlanPtr lowerSelectAs(const NodePtr& node, const std::vector<std::string>& starColumns,
                        const std::vector<std::string>& inputColumns, ScopeKind kind);

// The caller's answer for the SELECTs nested in the one it lowers; set for
// the length of that one call (lowering re-enters itself through lowerExpr,
// which carries no catalog).
thread_local const NestedInputColumns* nestedInputColumns = nullptr;

class NestedColumnsScope {
 public:
  explicit NestedColumnsScope(const NestedInputColumns* columns) : saved_(nestedInputColumns) {
    nestedInputColumns = columns;
  }
  ~NestedColumnsScope() { nestedInputColumns = saved_; }
  NestedColumnsScope(const NestedColumnsScope&) = delete;
  NestedColumnsScope& operator=(const NestedColumnsScope&) = delete;

 private:
  const NestedInputColumns* saved_;
};

bool namesGroupItems(const Node& sel) {
  return !sel.selGroupBy().empty() || sel.selHaving() ||
         sel.selGroupingSetsKind() != GroupingSetsKind::gskNone;
}

// The input columns of a nested SELECT that names group items, as the
// caller that lowers the enclosing statement knows them.
std::vector<std::string> nestedColumnsOf(const NodePtr& node) {
  if (!nestedInputColumns || !*nestedInputColumns || !node || node->kind != NodeKind::nkSelect ||
      !namesGroupItems(*node))
    return {};
  return (*nestedInputColumns)(*node);
}

// A FROM subquery or a PIVOT or UNPIVOT source: it runs inside its query's frame.
IRPlanPtr derivedPlan(const NodePtr& node) {
  return lowerSelectAs(node, {}, nestedColumnsOf(node), ScopeKind::skDerived);
}

IRPlanPtr scanPlan(const std::string& table, const std::string& alias) {
  IRPlanPtr p = newIRPlan(IRPlanKind::irpkScan);
  p->scanTable = table;
  p->scanAlias = alias;
  return p;
}

// A SELECT * over the given source with no other clause, lowered: the way a
// PIVOT or UNPIVOT reads a source that is not a plain table.
IRPlanPtr wrappedSource(const Node& sel, const NodePtr& source) {
  NodePtr wrapper = newNode(NodeKind::nkSelect, sel.line, sel.col);
  wrapper->selResult().push_back(newNode(NodeKind::nkStar, sel.line, sel.col));
  wrapper->selFrom() = source;
  return derivedPlan(wrapper);
}

// The node of a traversal's START or END: an identifier's name or an
// integer's decimal text; anything else gives no node name.
std::string traversalNode(const NodePtr& n) {
  if (!n) return "";
  if (n->kind == NodeKind::nkIdent) return n->identName();
  if (n->kind == NodeKind::nkIntLit) return std::to_string(n->intVal());
  return "";
}

std::string asciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

IRPlanPtr graphPlan(const Node& g) {
  IRPlanPtr p = newIRPlan(IRPlanKind::irpkGraphTraversal);
  p->graphName = g.gtGraphName();
  p->graphAlgo = asciiLower(g.gtAlgo());
  p->graphStartNode = traversalNode(g.gtStart());
  p->graphEndNode = traversalNode(g.gtEnd());
  p->graphEdgeLabel = g.gtEdge();
  p->graphMaxDepth = g.gtMaxDepth();
  p->graphReturnCols = g.gtReturnCols();
  return p;
}

IRPlanPtr basePlan(const Node& sel) {
  const NodePtr& from = sel.selFrom();
  if (!from) return scanPlan("", "");
  switch (from->kind) {
    case NodeKind::nkFrom:
      if (from->fromSubquery()) {
        IRPlanPtr p = derivedPlan(from->fromSubquery());
        if (p) p->derivedAlias = from->fromAlias();
        return p;
      }
      return scanPlan(from->fromTable(), from->fromTable().empty() ? "" : from->fromAlias());
    case NodeKind::nkPivot: {
      const NodePtr& src = from->pivotSource();
      IRPlanPtr p = newIRPlan(IRPlanKind::irpkPivot);
      if (src && src->kind == NodeKind::nkFrom) {
        p->pivotSource = src->fromSubquery() ? derivedPlan(src->fromSubquery())
                                             : scanPlan(src->fromTable(), src->fromAlias());
      } else {
        p->pivotSource = wrappedSource(sel, src);
      }
      p->pivotAgg = lowerExpr(from->pivotAgg());
      p->pivotForCol = from->pivotForCol();
      p->pivotInValues = from->pivotInValues();
      return p;
    }
    case NodeKind::nkUnpivot: {
      IRPlanPtr p = newIRPlan(IRPlanKind::irpkUnpivot);
      p->unpivotSource = wrappedSource(sel, from->unpivotSource());
      p->unpivotValueCol = from->unpivotValueCol();
      p->unpivotForCol = from->unpivotForCol();
      p->unpivotInCols = from->unpivotInCols();
      return p;
    }
    case NodeKind::nkGraphTraversal: return graphPlan(*from);
    default:
      throw ValueError("Unsupported FROM source: " + std::string(toString(from->kind)));
  }
}

IRPlanPtr joinPlan(const Node& join, IRPlanPtr left) {
  IRPlanPtr p = newIRPlan(IRPlanKind::irpkJoin);
  p->joinKind = join.joinKind();
  p->joinLateral = join.joinLateral();
  p->joinLeft = std::move(left);
  const NodePtr& target = join.joinTarget();
  if (join.joinLateral() && target && target->kind == NodeKind::nkSubquery) {
    p->joinRight = lowerSelect(target->subQuery());
  } else if (target && target->kind == NodeKind::nkFrom) {
    p->joinRight = scanPlan(target->fromTable(), target->fromAlias());
  } else {
    p->joinRight = scanPlan("", "");
  }
  p->joinAlias = join.joinAlias();
  if (join.joinOn()) p->joinCond = lowerExpr(join.joinOn());
  return p;
}

// The select item at output position n (1-based), where each star stands
// for the star columns; a position on a star's column gives that column as
// a fresh name node. Raises ValueError for a position outside the output,
// naming the clause that holds it.
NodePtr itemAtPosition(const Nodes& items, int64_t n, const std::vector<std::string>& starColumns,
                       const char* clause = "ORDER BY") {
  int64_t left = n;
  for (const auto& item : items) {
    if (left < 1) break;
    if (item && item->kind == NodeKind::nkStar) {
      if (static_cast<uint64_t>(left) <= starColumns.size()) {
        NodePtr column = newNode(NodeKind::nkIdent, item->line, item->col);
        column->identName() = starColumns[static_cast<size_t>(left - 1)];
        return column;
      }
      left -= static_cast<int64_t>(starColumns.size());
    } else if (--left == 0) {
      return item;
    }
  }
  throw ValueError(std::string(clause) + " position " + std::to_string(n) +
                   " is not in the select list");
}

// Whether a column of the input that the caller's catalog knows bears the
// name, plain or qualified by its table.
bool isInputColumn(const std::vector<std::string>& inputColumns, const std::string& name) {
  for (const auto& c : inputColumns) {
    if (c == name) return true;
    if (c.size() > name.size() && c[c.size() - name.size() - 1] == '.' &&
        c.compare(c.size() - name.size(), name.size(), name) == 0)
      return true;
  }
  return false;
}

// The select item that a bare name of GROUP BY or HAVING stands for: the
// first item with that alias, unless an input column bears the name (the
// column wins, as a name of these clauses reads the input first).
const NodePtr* aliasedItem(const Nodes& items, const std::string& name,
                           const std::vector<std::string>& inputColumns) {
  if (isInputColumn(inputColumns, name)) return nullptr;
  for (const auto& i : items) {
    if (i && !i->alias.empty() && i->alias == name) return &i;
  }
  return nullptr;
}

// One GROUP BY expression, lowered: a position (1-based, counted like an
// ORDER BY position) or an alias names that select item's expression.
IRExprPtr groupKey(const Node& sel, const NodePtr& key,
                   const std::vector<std::string>& inputColumns) {
  IRExprPtr k;
  if (key && key->kind == NodeKind::nkIntLit) {
    k = lowerExpr(itemAtPosition(sel.selResult(), key->intVal(), inputColumns, "GROUP BY"));
  } else if (const NodePtr* item =
                 key && key->kind == NodeKind::nkIdent
                     ? aliasedItem(sel.selResult(), key->identName(), inputColumns)
                     : nullptr) {
    k = lowerExpr(*item);
  } else {
    k = lowerExpr(key);
  }
  // A group's key cannot come from the groups it forms.
  if (containsAggregate(k)) throw ValueError("aggregate functions are not allowed in GROUP BY");
  return k;
}

// The group-by node. Its aggregates are the slots the caller assigned over
// the select list, HAVING and ORDER BY.
IRPlanPtr groupPlan(const Node& sel, IRPlanPtr source, IRExprPtr having, IRExprs aggs,
                    const std::vector<std::string>& inputColumns) {
  IRPlanPtr p = newIRPlan(IRPlanKind::irpkGroupBy);
  p->groupSource = std::move(source);
  for (const auto& k : sel.selGroupBy()) p->groupKeys.push_back(groupKey(sel, k, inputColumns));
  p->groupAggs = std::move(aggs);
  p->groupHaving = std::move(having);
  p->groupingSetsKind = sel.selGroupingSetsKind();
  if (p->groupingSetsKind == GroupingSetsKind::gskGroupingSets) {
    for (const auto& set : sel.selGroupingSets()) {
      IRExprs lowered;
      for (const auto& e : set) lowered.push_back(groupKey(sel, e, inputColumns));
      p->groupingSets.push_back(std::move(lowered));
    }
  }
  return p;
}

// Points the select items, HAVING and sort keys at the group row columns of
// the node's computed keys, NULL in the subtotal rows that roll them up.
void useComputedKeys(IRPlan& group, IRExprs& items, IRExprs& sortKeys) {
  std::vector<const IRExpr*> keys;
  for (const auto& k : group.groupKeys) keys.push_back(k.get());
  for (const auto& set : group.groupingSets) {
    for (const auto& k : set) keys.push_back(k.get());
  }
  std::vector<IRExprPtr*> roots;
  for (auto& e : items) roots.push_back(&e);
  roots.push_back(&group.groupHaving);
  for (auto& e : sortKeys) roots.push_back(&e);
  useGroupKeyColumns(roots, keys);
}

const NodePtr* intLiteral(const NodePtr& clauseExpr) {
  return clauseExpr && clauseExpr->kind == NodeKind::nkIntLit ? &clauseExpr : nullptr;
}

IRPlanPtr limitPlan(const Node& sel, IRPlanPtr source) {
  IRPlanPtr p = newIRPlan(IRPlanKind::irpkLimit);
  p->limitSource = std::move(source);
  if (sel.selLimit()) {
    if (const NodePtr* count = intLiteral(sel.selLimit()->limitExpr())) {
      p->limitCount = (*count)->intVal();
      p->limitHasCount = p->limitCount >= 0;
    }
  }
  if (sel.selOffset()) {
    if (const NodePtr* offset = intLiteral(sel.selOffset()->offsetExpr())) {
      p->limitOffset = (*offset)->intVal();
    }
  }
  return p;
}

// The sort key of one ORDER BY expression. The sort runs below the
// projection, on the rows that enter it, so a key that names an output
// column is replaced by that select item's expression: a bare name equal to
// an item's alias (the first such item; output names win over input
// columns), or an integer N naming the N-th output column (a star's columns
// counted one by one). A position outside the output is an error.
// An item that holds an aggregate resolves too: the sort runs over group
// rows, where the aggregate's slot holds its value.
IRExprPtr orderKey(const Node& sel, const NodePtr& key, const std::vector<std::string>& starColumns) {
  const Nodes& items = sel.selResult();
  NodePtr positional;
  const NodePtr* item = nullptr;
  if (key && key->kind == NodeKind::nkIntLit) {
    positional = itemAtPosition(items, key->intVal(), starColumns);
    item = &positional;
  } else if (key && key->kind == NodeKind::nkIdent) {
    for (const auto& i : items) {
      if (i && !i->alias.empty() && i->alias == key->identName()) {
        item = &i;
        break;
      }
    }
  }
  if (item && *item) {
    if (IRExprPtr resolved = lowerExpr(*item)) return resolved;
  }
  return lowerExpr(key);
}

std::string itemName(const Node& item, size_t index) {
  if (!item.alias.empty()) return item.alias;
  switch (item.kind) {
    case NodeKind::nkIdent: return item.identName();
    case NodeKind::nkPath:
      if (!item.pathParts().empty()) {
        std::string name;
        for (size_t i = 0; i < item.pathParts().size(); ++i) {
          if (i) name += '.';
          name += item.pathParts()[i];
        }
        return name;
      }
      break;
    case NodeKind::nkFuncCall: {
      std::string name = item.funcName() + "(";
      for (size_t i = 0; i < item.funcArgs().size(); ++i) {
        if (i) name += ", ";
        name += exprToSql(item.funcArgs()[i]);
      }
      return name + ")";
    }
    case NodeKind::nkStar: return "*";
    default: break;
  }
  return "col" + std::to_string(index);
}

std::vector<std::string> columnNames(const Node& sel) {
  std::vector<std::string> names;
  std::unordered_map<std::string, int64_t> seen;
  const Nodes& items = sel.selResult();
  names.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    std::string name = items[i] ? itemName(*items[i], i) : "col" + std::to_string(i);
    auto [it, fresh] = seen.try_emplace(name, 0);
    if (!fresh) {
      // The next suffix that no earlier column holds: a, a_1, a gives a_2.
      std::string candidate;
      do {
        candidate = name + "_" + std::to_string(++it->second);
      } while (seen.count(candidate));
      seen.emplace(candidate, 0);
      name = std::move(candidate);
    }
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

IRPlanPtr lowerSelect(const NodePtr& node) {
  return lowerSelectAs(node, {}, nestedColumnsOf(node), ScopeKind::skFrame);
}

IRPlanPtr lowerSelect(const NodePtr& node, const std::vector<std::string>& starColumns) {
  return lowerSelectAs(node, starColumns, starColumns, ScopeKind::skFrame);
}

IRPlanPtr lowerSelect(const NodePtr& node, const std::vector<std::string>& starColumns,
                      const NestedInputColumns& nestedColumns) {
  NestedColumnsScope scope(&nestedColumns);
  return lowerSelectAs(node, starColumns, starColumns, ScopeKind::skFrame);
}

namespace {

IRPlanPtr lowerSelectAs(const NodePtr& node, const std::vector<std::string>& starColumns,
                        const std::vector<std::string>& inputColumns, ScopeKind kind) {
  if (!node) return nullptr;
  if (node->kind == NodeKind::nkSetOp) {
    throw ValueError("UNION, INTERSECT and EXCEPT are not supported inside a subquery");
  }
  if (node->kind != NodeKind::nkSelect) {
    throw ValueError("Expected a SELECT, got " + std::string(toString(node->kind)));
  }
  const Node& sel = *node;
  // Column qualifiers of every clause, subqueries included, resolve against
  // this query's table names first, then the enclosing queries'.
  QueryScope scope(sel, kind);
  IRPlanPtr plan = basePlan(sel);
  for (const auto& j : sel.selJoins()) {
    if (j && j->kind == NodeKind::nkJoin) plan = joinPlan(*j, std::move(plan));
  }
  if (sel.selWhere() && sel.selWhere()->whereExpr()) {
    IRPlanPtr f = newIRPlan(IRPlanKind::irpkFilter);
    f->filterSource = std::move(plan);
    f->filterCond = lowerExpr(sel.selWhere()->whereExpr());
    plan = std::move(f);
  }
  // Select items, HAVING and sort keys are lowered first: their aggregate
  // calls decide whether the query groups, and get their slots together.
  IRExprs items;
  for (const auto& item : sel.selResult()) items.push_back(lowerExpr(item));
  IRExprPtr having = sel.selHaving() ? lowerExpr(sel.selHaving()->havingExpr()) : nullptr;
  // A HAVING name that is a select item's alias reads that item.
  replaceBareColumns({&having}, [&](const std::string& name) -> IRExprPtr {
    const NodePtr* item = aliasedItem(sel.selResult(), name, inputColumns);
    return item ? lowerExpr(*item) : nullptr;
  });
  IRExprs sortKeys;
  for (const auto& item : sel.selOrderBy()) sortKeys.push_back(orderKey(sel, item->orderByExpr(), starColumns));
  std::vector<IRExprPtr*> roots;
  for (auto& e : items) roots.push_back(&e);
  roots.push_back(&having);
  for (auto& e : sortKeys) roots.push_back(&e);
  bool aggregated = having != nullptr;
  for (IRExprPtr* r : roots) aggregated = aggregated || containsAggregate(*r);
  const bool grouped = !sel.selGroupBy().empty() || sel.selGroupingSetsKind() != GroupingSetsKind::gskNone;
  // A whole-input aggregate whose sort keys hold no aggregate sorts its
  // input instead of its one row, so that ARRAY_AGG and STRING_AGG collect
  // in that order.
  bool sortInput = !grouped && aggregated;
  for (const auto& k : sortKeys) sortInput = sortInput && !containsAggregate(k);
  auto addSort = [&] {
    if (sortKeys.empty()) return;
    IRPlanPtr s = newIRPlan(IRPlanKind::irpkSort);
    s->sortSource = std::move(plan);
    s->sortExprs = std::move(sortKeys);
    for (const auto& item : sel.selOrderBy()) s->sortDirs.push_back(!item->orderByDir());
    plan = std::move(s);
  };
  if (sortInput) addSort();
  if (grouped || aggregated) {
    // Without GROUP BY the whole input is one group: one row, also when empty.
    IRExprs aggs = assignAggregateSlots(roots);
    plan = groupPlan(sel, std::move(plan), std::move(having), std::move(aggs), inputColumns);
    useComputedKeys(*plan, items, sortKeys);
  }
  // Window values are computed over the rows the projection and the sort
  // read (group rows of a grouped query), below both.
  std::vector<IRExprPtr*> windowRoots;
  for (auto& e : items) windowRoots.push_back(&e);
  for (auto& e : sortKeys) windowRoots.push_back(&e);
  IRExprs windows = assignWindowSlots(windowRoots);
  if (!windows.empty()) {
    IRPlanPtr w = newIRPlan(IRPlanKind::irpkWindow);
    w->windowSource = std::move(plan);
    w->windowFuncs = std::move(windows);
    plan = std::move(w);
  }
  addSort();
  IRPlanPtr proj = newIRPlan(IRPlanKind::irpkProject);
  proj->projectSource = std::move(plan);
  proj->projectExprs = std::move(items);
  proj->projectAliases = columnNames(sel);
  if (kind == ScopeKind::skDerived)
    proj->projectAliases = sourceColumnNames(std::move(proj->projectAliases));
  proj->projectDistinct = sel.selDistinct();
  plan = std::move(proj);
  if (sel.selLimit() || sel.selOffset()) plan = limitPlan(sel, std::move(plan));
  plan->sourceSelect = node;
  return plan;
}

}  // namespace

std::vector<std::string> getSelectColumns(const NodePtr& node) {
  if (!node || node->kind != NodeKind::nkSelect) return {};
  return columnNames(*node);
}

bool isQualifiedName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.' || name.find('.') == std::string_view::npos)
    return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '_' || c == '.' || u >= 0x80)) return false;
  }
  return true;
}

std::vector<std::string> sourceColumnNames(std::vector<std::string> names) {
  auto shortName = [](const std::string& name) -> std::string {
    return isQualifiedName(name) ? name.substr(name.rfind('.') + 1) : name;
  };
  std::unordered_map<std::string, int> uses;
  for (const auto& n : names) {
    ++uses[n];
    if (shortName(n) != n) ++uses[shortName(n)];
  }
  // When one of them cannot be shortened, all keep their names: a star over
  // such rows lists the qualified ones, and only as long as none is plain.
  for (const auto& n : names) {
    const std::string s = shortName(n);
    if (s != n && uses[s] != 1) return names;
  }
  for (auto& n : names) n = shortName(n);
  return names;
}

}  // namespace velmora
