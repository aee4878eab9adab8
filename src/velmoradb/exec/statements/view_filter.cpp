// The reader's condition and LIMIT applied while a view's rows are made.
#include "velmoradb/exec/statements/view_filter.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/operators/projection.h"
#include "velmoradb/exec/operators/row_stream.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/statements/view_reads.h"
#include "velmoradb/plan/lower_select.h"
#include "velmoradb/query/lexer.h"

namespace velmora {

namespace {

// Handed from the reader to its view's query through one nested statement
// run; a context runs one statement at a time on one thread.
thread_local std::optional<ViewRowsWanted> offered;

// Calls visit(node) for `root` and every node below it.
template <typename Visit>
void forEachNode(const Node& root, Visit&& visit) {
  std::vector<const Node*> todo{&root};
  while (!todo.empty()) {
    const Node* node = todo.back();
    todo.pop_back();
    visit(*node);
    // The walk only reads; forEachChild hands out slots that could be replaced.
    const_cast<Node*>(node)->forEachChild([&](NodePtr& child) {
      if (child) todo.push_back(child.get());
    });
  }
}

// How many times the statement names `view` as a table (in FROM, joins,
// subqueries, MERGE sources), whatever binds the name there.
size_t tableReferences(const Node& stmt, const std::string& view) {
  size_t count = 0;
  forEachNode(stmt, [&](const Node& node) {
    if (node.kind == NodeKind::nkFrom && !node.fromSubquery() && node.fromTable() == view) ++count;
    if (node.kind == NodeKind::nkMerge && node.mergeSource() &&
        node.mergeSource()->kind == NodeKind::nkIdent && node.mergeSource()->identName() == view)
      ++count;
  });
  return count;
}

// Whether the query calls a built-in that changes the database or reaches
// outside it (those a guarded run refuses): advancing a sequence, asking an
// endpoint, running graph statements.
bool callsActingBuiltin(const Node& query) {
  static const char* const kNames[] = {"nextval", "embed_text", "nl_to_sql", "cypher"};
  bool found = false;
  forEachNode(query, [&](const Node& node) {
    if (found || node.kind != NodeKind::nkFuncCall) return;
    const std::string lowered = lowerUnicode(node.funcName());
    found = std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return lowered == n; });
  });
  return found;
}

// The filter of a one-table plan that reads `table` straight from its scan.
const IRPlan* filterOverScan(const IRPlan* p, const std::string& table) {
  p = belowRowShaping(p, true);
  if (!p || p->kind != IRPlanKind::irpkFilter || !p->filterCond) return nullptr;
  const IRPlan* scan = p->filterSource.get();
  return scan && scan->kind == IRPlanKind::irpkScan && scan->scanTable == table ? p : nullptr;
}

bool itemReadsOnlyRow(const IRExprPtr& e) {
  return !e || e->kind == IRExprKind::irekStar || exprReadsOnlyRow(e.get());
}

}  // namespace

std::optional<ViewRowsWanted> viewRowsWanted(const ExecutionContext& ctx, const NodePtr& reader,
                                             const std::string& view, int64_t leadingRows) {
  auto forced = ctx.settings.find(kViewRowsSetting);
  if (forced != ctx.settings.end() && forced->second == "whole") return std::nullopt;
  const Node& s = *reader;
  if (s.kind != NodeKind::nkSelect || !s.selWhere() || !s.selWhere()->whereExpr())
    return std::nullopt;
  const NodePtr& from = s.selFrom();
  if (!from || from->kind != NodeKind::nkFrom || from->fromSubquery() ||
      from->fromTable() != view || !s.selJoins().empty())
    return std::nullopt;
  // An enclosing row would be read by the reader's condition and is hidden
  // from the view's query.
  if (!ctx.outerRow.empty() || ctx.outerPlan) return std::nullopt;
  // Any other reading of the view must see all its rows.
  if (tableReferences(s, view) != 1) return std::nullopt;
  IRPlanPtr plan;
  try {
    plan = lowerSelect(reader);
  } catch (const std::exception&) {
    return std::nullopt;  // the reader's own run reports it
  }
  const IRPlan* filter = filterOverScan(plan.get(), view);
  if (!filter || !exprReadsOnlyRow(filter->filterCond.get())) return std::nullopt;
  ViewRowsWanted wanted;
  wanted.condition = filter->filterCond;
  auto query = ctx.views.find(view);
  wanted.madeOnce = query != ctx.views.end() && query->second && callsActingBuiltin(*query->second);
  if (leadingRows >= 0) wanted.need = static_cast<size_t>(leadingRows);
  return wanted;
}

ViewRowsOffer::ViewRowsOffer(std::optional<ViewRowsWanted> wanted) { offered = std::move(wanted); }

ViewRowsOffer::~ViewRowsOffer() { offered.reset(); }

std::optional<ViewRowsWanted> takeViewRowsOffer() {
  std::optional<ViewRowsWanted> taken = std::move(offered);
  offered.reset();
  return taken;
}

std::optional<std::vector<ValueRow>> wantedViewRows(const ExecutionContextPtr& ctx,
                                                    const IRPlanPtr& plan,
                                                    const ViewRowsWanted& wanted) {
  if (!plan || plan->kind != IRPlanKind::irpkProject || plan->projectDistinct ||
      plan->projectAliases.empty())
    return std::nullopt;
  bool readsOnlyRows = exprReadsOnlyRow(wanted.condition.get());
  for (const auto& e : plan->projectExprs) {
    if (e && (e->kind == IRExprKind::irekAggregate || e->kind == IRExprKind::irekWindowFunc))
      return std::nullopt;
    readsOnlyRows = readsOnlyRows && itemReadsOnlyRow(e);
  }
  const IRPlan* scan = plan->projectSource.get();
  if (scan && scan->kind == IRPlanKind::irpkFilter) scan = scan->filterSource.get();
  if (!scan || scan->kind != IRPlanKind::irpkScan || scan->scanTable.empty()) return std::nullopt;

  std::vector<ValueRow> out;
  if (wanted.need == 0) return out;
  // A query that must not run again keeps every row it makes, and once the
  // condition fails on one, makes the rest whole: the reader then meets the
  // failure over the whole rows, as it does when they are made whole.
  const bool once = wanted.madeOnce;
  std::vector<ValueRow> all;   // with `once`, every row made, in order
  std::vector<size_t> passed;  // with `once`, those the condition keeps
  bool whole = false;
  // The reader's condition names the view's columns as the reader sees them.
  const std::vector<std::string> names = sourceColumnNames(plan->projectAliases);
  try {
    forEachPlanRowIntoSafeSink(
        ctx, plan->projectSource,
        [&](ValueRow&& row) {
          ValueRow made = projectRow(ctx, *plan, std::move(row));
          renameRowColumns(made, plan->projectAliases, names);
          if (!once) {
            if (valueToString(evalExpr(wanted.condition, ctx, made)) == "true")
              out.push_back(std::move(made));
            return out.size() < wanted.need;
          }
          if (!whole) {
            try {
              if (valueToString(evalExpr(wanted.condition, ctx, made)) == "true")
                passed.push_back(all.size());
            } catch (const std::exception&) {
              whole = true;
            }
          }
          all.push_back(std::move(made));
          return whole || passed.size() < wanted.need;
        },
        readsOnlyRows);
  } catch (const std::exception&) {
    // The view's own rows fail here as they fail when made whole, in the
    // same order; a query that must not run again reports it at once.
    if (once) throw;
    // Made whole, the view's rows fail first where they fail today.
    return std::nullopt;
  }
  if (whole) return all;
  for (size_t i : passed) out.push_back(std::move(all[i]));
  return out;
}

}  // namespace velmora
