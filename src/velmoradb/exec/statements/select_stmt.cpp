// The SELECT statement.
#include "velmoradb/exec/statements/select_stmt.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "velmoradb/exec/execute.h"
#include "velmoradb/exec/operators/join_columns.h"
#include "velmoradb/exec/eval/value_keys.h"
#include "velmoradb/exec/operators/plan_exec.h"
#include "velmoradb/exec/operators/projection.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/operators/table_candidates.h"
#include "velmoradb/exec/operators/index_path.h"
#include "velmoradb/exec/catalog/plan_catalog.h"
#include "velmoradb/exec/statements/view_filter.h"
#include "velmoradb/exec/statements/view_reads.h"
#include "velmoradb/plan/lower_select.h"

namespace velmora {

namespace {

// Puts the WITH results back to their content at entry on every exit. Only
// the names this statement binds are remembered (with what they replaced),
// so nested statements do not copy the results of enclosing ones.
class CteScope {
 public:
  explicit CteScope(const ExecutionContextPtr& ctx) : ctx_(ctx) {}
  ~CteScope() {
    for (auto it = bound_.rbegin(); it != bound_.rend(); ++it) {
      if (it->second)
        ctx_->cteResults[it->first] = std::move(*it->second);
      else
        ctx_->cteResults.erase(it->first);
    }
  }
  CteScope(const CteScope&) = delete;
  CteScope& operator=(const CteScope&) = delete;

  void bind(const std::string& name, std::vector<ValueRow> rows) {
    auto it = ctx_->cteResults.find(name);
    if (it == ctx_->cteResults.end()) {
      bound_.emplace_back(name, std::nullopt);
      ctx_->cteResults.emplace(name, std::move(rows));
    } else {
      bound_.emplace_back(name, std::move(it->second));
      it->second = std::move(rows);
    }
  }

 private:
  ExecutionContextPtr ctx_;
  std::vector<std::pair<std::string, std::optional<std::vector<ValueRow>>>> bound_;
};

using CteColumns = std::map<std::string, std::vector<std::string>>;

// A WITH body (or a recursive anchor or step) that answers a failure fails
// the statement with its message: read as no rows, it would let the query
// answer success over data it never saw.
using BodyFailure = std::optional<std::string>;

// A recursive step's rows under the anchor's column names, by position, as
// a UNION names its output after its first side: the step's x + 1 continues
// the anchor's x.
BodyFailure renameStepColumns(const std::string& name, const std::vector<std::string>& anchorColumns,
                              const std::vector<std::string>& stepColumns, std::vector<ValueRow>& rows) {
  if (stepColumns == anchorColumns) return std::nullopt;
  if (stepColumns.size() != anchorColumns.size())
    return "WITH RECURSIVE " + name + ": the recursive step answers " + std::to_string(stepColumns.size()) +
           " columns, the anchor " + std::to_string(anchorColumns.size());
  for (auto& row : rows) {
    ValueRow renamed;
    for (size_t i = 0; i < stepColumns.size(); ++i) {
      auto it = row.find(stepColumns[i]);
      if (it != row.end()) renamed.insert_or_assign(anchorColumns[i], it->second);
    }
    row = std::move(renamed);
  }
  return std::nullopt;
}

BodyFailure runRecursiveUnion(const ExecutionContextPtr& ctx, const WithBinding& w, CteScope& scope, CteColumns& cteColumns) {
  const Node& u = *w.query;
  ExecResult anchor = runNested(ctx, u.setOpLeft());
  if (!anchor.success) return anchor.message;
  nameResultAsSource(anchor);
  std::vector<ValueRow> all = anchor.rows;
  std::vector<ValueRow> working = std::move(anchor.rows);
  cteColumns[w.name] = anchor.columns;
  // The keys of all rows found so far; rows with an empty key never count as seen.
  std::unordered_set<std::string> seen;
  if (!u.setOpAll()) {
    seen.reserve(32);
    for (const auto& row : all) {
      std::string k = rowDedupKey(row);
      if (!k.empty()) seen.insert(std::move(k));
    }
  }
  for (int step = 0; !working.empty(); ++step) {
    auto saved = std::move(ctx->cteResults);
    ctx->cteResults.clear();
    ctx->cteResults[w.name] = std::move(working);
    ExecResult r;
    try {
      r = runNested(ctx, u.setOpRight());
    } catch (...) {
      ctx->cteResults = std::move(saved);
      throw;
    }
    ctx->cteResults = std::move(saved);
    if (!r.success) return r.message;
    if (auto failed = renameStepColumns(w.name, cteColumns[w.name], r.columns, r.rows)) return failed;
    std::vector<ValueRow> fresh;
    if (u.setOpAll()) {
      fresh = std::move(r.rows);
    } else {
      for (auto& row : r.rows) {
        std::string k = rowDedupKey(row);
        if (k.empty()) {
          fresh.push_back(std::move(row));
        } else if (seen.insert(k).second) {
          fresh.push_back(std::move(row));
        }
      }
    }
    if (fresh.empty()) break;
    // Rows past the bound would be an answer cut short, reported as complete.
    if (step == kMaxRecursiveSteps)
      return "WITH RECURSIVE exceeded " + std::to_string(kMaxRecursiveSteps) + " iterations";
    all.insert(all.end(), fresh.begin(), fresh.end());
    working = std::move(fresh);
  }
  scope.bind(w.name, std::move(all));
  return std::nullopt;
}

BodyFailure runWith(const ExecutionContextPtr& ctx, const Node& stmt, CteScope& scope, CteColumns& cteColumns) {
  for (const auto& w : stmt.selWith()) {
    if (!w.query) {
      scope.bind(w.name, {});
      continue;
    }
    if (w.recursive && w.query->kind == NodeKind::nkSetOp && w.query->setOpKind() == SetOpKind::soUnion) {
      if (auto failed = runRecursiveUnion(ctx, w, scope, cteColumns)) return failed;
      continue;
    }
    ExecResult r = runNested(ctx, w.query);
    if (!r.success) return r.message;
    nameResultAsSource(r);
    cteColumns[w.name] = r.columns;
    scope.bind(w.name, std::move(r.rows));
  }
  return std::nullopt;
}

// An integer-literal LIMIT or OFFSET value, or -1.
int64_t literalCount(const NodePtr& clause, bool isLimit) {
  if (!clause) return -1;
  const NodePtr& e = isLimit ? clause->limitExpr() : clause->offsetExpr();
  return e && e->kind == NodeKind::nkIntLit ? e->intVal() : -1;
}

}  // namespace

// The statement without LIMIT and OFFSET, so duplicates go before them.
NodePtr selectWithoutLimit(const Node& s) {
  NodePtr c = newNode(NodeKind::nkSelect, s.line, s.col);
  c->alias = s.alias;
  c->selDistinct() = s.selDistinct();
  c->selWith() = s.selWith();
  c->selResult() = s.selResult();
  c->selFrom() = s.selFrom();
  c->selJoins() = s.selJoins();
  c->selWhere() = s.selWhere();
  c->selGroupBy() = s.selGroupBy();
  c->selGroupingSetsKind() = s.selGroupingSetsKind();
  c->selGroupingSets() = s.selGroupingSets();
  c->selHaving() = s.selHaving();
  c->selOrderBy() = s.selOrderBy();
  return c;
}

namespace {

std::vector<std::string> starColumns(const ExecutionContextPtr& ctx, const Node& stmt,
                                     const CteColumns& cteColumns,
                                     const std::vector<ValueRow>& rows);

// The statement's plan (a nested SELECT's GROUP BY and HAVING names resolve
// against its own tables' columns); when an index can supply the FROM
// table's candidate rows, its scan reads them instead of the whole table.
IRPlanPtr plannedSelect(const ExecutionContextPtr& ctx, const Node& stmt, const NodePtr& lowered,
                        CteScope& scope, const std::vector<std::string>& stars,
                        const CteColumns& cteColumns) {
  IRPlanPtr plan = lowerSelect(
      lowered, stars, [&](const Node& nested) { return starColumns(ctx, nested, cteColumns, {}); });
  auto rows = tableCandidateRows(ctx, stmt, *plan);
  if (rows && redirectTableScan(plan, stmt.selFrom()->fromTable(), kIndexCandidatesName))
    scope.bind(kIndexCandidatesName, std::move(*rows));
  return plan;
}

// The number of leading rows it keeps of `view` the statement reads, when
// it reads only those: `SELECT columns FROM view [WHERE ...] LIMIT n
// [OFFSET k]` with nothing else (no join, grouping, order, DISTINCT, and
// only plain columns or a star). -1 otherwise.
int64_t leadingViewRows(const Node& stmt, const std::string& view) {
  const NodePtr& from = stmt.selFrom();
  if (!from || from->kind != NodeKind::nkFrom || from->fromSubquery() || from->fromTable() != view) return -1;
  if (!stmt.selJoins().empty() || !stmt.selGroupBy().empty() || stmt.selHaving() ||
      !stmt.selOrderBy().empty() || stmt.selDistinct() || !stmt.selGroupingSets().empty())
    return -1;
  for (const auto& item : stmt.selResult()) {
    if (!item || (item->kind != NodeKind::nkStar && item->kind != NodeKind::nkIdent)) return -1;
  }
  const int64_t limit = literalCount(stmt.selLimit(), true);
  const int64_t offset = stmt.selOffset() ? literalCount(stmt.selOffset(), false) : 0;
  if (limit < 0 || offset < 0 || limit > INT64_MAX - offset) return -1;
  return limit + offset;
}

// The view's query cut to its first `rows` rows: its own LIMIT when that is
// smaller, else a LIMIT of `rows` (after its OFFSET, ORDER BY and DISTINCT,
// as the reader's LIMIT would cut them). Nothing when its LIMIT is no literal.
NodePtr leadingRowsQuery(const NodePtr& query, int64_t rows) {
  const int64_t own = literalCount(query->selLimit(), true);
  if (query->selLimit() && own < 0) return nullptr;
  if (query->selLimit() && own <= rows) return query;
  NodePtr cut = query->copy();
  NodePtr count = newNode(NodeKind::nkIntLit, query->line, query->col);
  count->intVal() = rows;
  NodePtr limit = newNode(NodeKind::nkLimit, query->line, query->col);
  limit->limitExpr() = std::move(count);
  cut->selLimit() = std::move(limit);
  return cut;
}

// The views the statement reads: each view's rows stand in for a table of
// its name for the whole statement (joins, subqueries and all), which then
// runs as over any table. A statement that reads only a view's first rows
// runs its query for those only; one whose condition reads only the view's
// row offers it to the view's query, which may then make only the rows that
// pass it. A view whose query fails fails the statement with its message.
BodyFailure bindView(const ExecutionContextPtr& ctx, const NodePtr& stmtPtr, CteScope& scope,
                     CteColumns& cteColumns) {
  const Node& stmt = *stmtPtr;
  for (const std::string& name : viewsReadBy(*ctx, stmt)) {
    NodePtr query = ctx->views.at(name);
    if (!query || query->kind != NodeKind::nkSelect) return std::string("Invalid view definition");
    const int64_t rows = leadingViewRows(stmt, name);
    std::optional<ViewRowsWanted> wanted = viewRowsWanted(*ctx, stmtPtr, name, rows);
    if (rows >= 0 && !stmt.selWhere()) {
      if (NodePtr cut = leadingRowsQuery(query, rows)) query = std::move(cut);
    }
    ExecResult r;
    {
      ViewRowsOffer offer(std::move(wanted));
      r = runViewQuery(ctx, query);
    }
    if (!r.success) return r.message;
    cteColumns[name] = r.columns;
    scope.bind(name, std::move(r.rows));
  }
  return std::nullopt;
}

// The columns a "*" of the statement stands for: those of its joined tables,
// of its WITH result or of its table's definition, in order (none for an
// undeclared table; `rows` name those of undeclared joined tables).
std::vector<std::string> starColumns(const ExecutionContextPtr& ctx, const Node& stmt, const CteColumns& cteColumns,
                                     const std::vector<ValueRow>& rows) {
  std::string table;
  if (stmt.selFrom() && stmt.selFrom()->kind == NodeKind::nkFrom) table = stmt.selFrom()->fromTable();
  std::vector<std::string> tableCols = joinedStarColumns(ctx, stmt, cteColumns, rows);
  auto cte = cteColumns.find(table);
  if (!tableCols.empty()) {
    // A star over joined tables lists every table's columns.
  } else if (!table.empty() && ctx->cteResults.count(table) && cte != cteColumns.end()) {
    tableCols = cte->second;
  } else {
    for (const auto& c : getTableDef(ctx, table).columns) tableCols.push_back(c.name);
  }
  return tableCols;
}

std::vector<std::string> resultColumns(const ExecutionContextPtr& ctx, const NodePtr& stmtPtr, const std::vector<ValueRow>& rows,
                                       const CteColumns& cteColumns) {
  std::vector<std::string> cols = getSelectColumns(stmtPtr);
  std::vector<std::string> tableCols = starColumns(ctx, *stmtPtr, cteColumns, rows);
  if (std::find(cols.begin(), cols.end(), "*") != cols.end()) {
    std::vector<std::string> expanded;
    for (auto& c : cols) {
      if (c == "*")
        expanded.insert(expanded.end(), tableCols.begin(), tableCols.end());
      else
        expanded.push_back(std::move(c));
    }
    cols = std::move(expanded);
  }
  if (cols.empty()) cols = tableCols;
  if (cols.empty() && !rows.empty()) {
    for (const auto& cell : rows.front()) cols.push_back(cell.first);
    std::sort(cols.begin(), cols.end());
  }
  return cols;
}

}  // namespace

std::string rowDedupKey(const ValueRow& row) {
  auto v = row.find("$value");
  if (v != row.end()) return valueToString(v->second);
  std::vector<const ValueRow::value_type*> cells;
  for (const auto& cell : row) cells.push_back(&cell);
  std::sort(cells.begin(), cells.end(), [](auto* a, auto* b) { return a->first < b->first; });
  if (cells.empty()) return "{:}";
  // Values that = and GROUP BY take as equal ('05' and 5) are one value.
  std::string key = "{";
  for (const auto* cell : cells) {
    key += std::to_string(cell->first.size());
    key += ':';
    key += cell->first;
    appendValueKey(key, cell->second);
  }
  return key;
}

void executeSelect(const ExecutionContextPtr& ctx, const NodePtr& stmtPtr, ExecResult& out) {
  const Node& stmt = *stmtPtr;
  std::optional<ViewRowsWanted> offered = takeViewRowsOffer();
  CteScope scope(ctx);
  CteColumns cteColumns;
  if (auto failed = runWith(ctx, stmt, scope, cteColumns)) {
    out = errResult(*failed);
    return;
  }
  if (auto failed = bindView(ctx, stmtPtr, scope, cteColumns)) {
    out = errResult(*failed);
    return;
  }

  std::vector<ValueRow> rows;
  int64_t limit = literalCount(stmt.selLimit(), true);
  // ORDER BY and GROUP BY positions count the columns a star stands for; a
  // GROUP BY or HAVING name that is one of them is that column, not an alias.
  std::vector<std::string> stars;
  bool hasStar = std::any_of(stmt.selResult().begin(), stmt.selResult().end(),
                             [](const NodePtr& i) { return i && i->kind == NodeKind::nkStar; });
  const bool grouped = !stmt.selGroupBy().empty() || stmt.selHaving() ||
                       stmt.selGroupingSetsKind() != GroupingSetsKind::gskNone;
  if ((hasStar && !stmt.selOrderBy().empty()) || grouped)
    stars = starColumns(ctx, stmt, cteColumns, {});
  if (stmt.selDistinct()) {
    // Duplicates go after projection and ordering, before OFFSET and LIMIT.
    rows = distinctRows(executePlan(
        ctx, plannedSelect(ctx, stmt, selectWithoutLimit(stmt), scope, stars, cteColumns)));
    int64_t offset = std::max<int64_t>(0, literalCount(stmt.selOffset(), false));
    if (offset >= static_cast<int64_t>(rows.size())) {
      rows.clear();
    } else {
      rows.erase(rows.begin(), rows.begin() + offset);
    }
    if (limit >= 0 && limit < static_cast<int64_t>(rows.size())) rows.resize(limit);
  } else {
    IRPlanPtr plan = plannedSelect(ctx, stmt, stmtPtr, scope, stars, cteColumns);
    std::optional<std::vector<ValueRow>> wanted;
    if (offered) wanted = wantedViewRows(ctx, plan, *offered);
    rows = wanted ? std::move(*wanted) : executePlan(ctx, plan);
    if (limit == 0) rows.clear();
  }
  std::vector<std::string> cols = resultColumns(ctx, stmtPtr, rows, cteColumns);
  out = okResult(std::move(rows), std::move(cols), 0, "", {});
}

}  // namespace velmora
