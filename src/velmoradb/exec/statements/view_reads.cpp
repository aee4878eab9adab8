// The views a SELECT reads, and the run of a view's query.
#include "velmoradb/exec/statements/view_reads.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "velmoradb/exec/execute.h"
#include "velmoradb/plan/lower_select.h"

namespace velmora {

namespace {

using Shadowed = std::shared_ptr<const std::set<std::string>>;

// The names shadowed inside `bindings`' statement: those of the enclosing
// statements and its own.
Shadowed withNames(const Shadowed& outer, const WithBindings& bindings) {
  if (bindings.empty()) return outer;
  auto names = std::make_shared<std::set<std::string>>(*outer);
  for (const auto& w : bindings) names->insert(w.name);
  return names;
}

}  // namespace

std::vector<std::string> viewsReadBy(const ExecutionContext& ctx, const Node& stmt) {
  std::vector<std::string> out;
  if (ctx.views.empty()) return out;
  // Walked with an explicit stack: expression chains can be long.
  std::vector<std::pair<const Node*, Shadowed>> todo;
  todo.emplace_back(&stmt, std::make_shared<const std::set<std::string>>());
  while (!todo.empty()) {
    const Node* node = todo.back().first;
    Shadowed shadowed = std::move(todo.back().second);
    todo.pop_back();
    if (node->kind == NodeKind::nkSelect) {
      shadowed = withNames(shadowed, node->selWith());
    } else if (node->kind == NodeKind::nkWith) {
      shadowed = withNames(shadowed, node->withBindings());
    } else {
      // A table named in FROM or a join, or the bare source of a MERGE.
      const std::string* table = nullptr;
      if (node->kind == NodeKind::nkFrom && !node->fromSubquery()) {
        table = &node->fromTable();
      } else if (node->kind == NodeKind::nkMerge && node->mergeSource() &&
                 node->mergeSource()->kind == NodeKind::nkIdent) {
        table = &node->mergeSource()->identName();
      }
      if (table && ctx.views.count(*table) && !shadowed->count(*table) && !ctx.cteResults.count(*table) &&
          std::find(out.begin(), out.end(), *table) == out.end()) {
        out.push_back(*table);
      }
    }
    // The walk only reads; forEachChild hands out slots that could be
    // replaced, so it is reached through a cast.
    size_t first = todo.size();
    const_cast<Node*>(node)->forEachChild([&](NodePtr& child) {
      if (child) todo.emplace_back(child.get(), shadowed);
    });
    std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(first), todo.end());
  }
  return out;
}

ExecResult runViewQuery(const ExecutionContextPtr& ctx, const NodePtr& query) {
  ExecResult r;
  {
    CallerStateHidden hidden(*ctx);
    r = runNested(ctx, query);
  }
  if (r.success) nameResultAsSource(r);
  return r;
}

void renameRowColumns(ValueRow& row, const std::vector<std::string>& from,
                      const std::vector<std::string>& to) {
  for (size_t i = 0; i < from.size() && i < to.size(); ++i) {
    if (from[i] == to[i]) continue;
    auto it = row.find(from[i]);
    if (it == row.end()) continue;
    Value v = std::move(it->second);
    row.erase(from[i]);
    row.insert_or_assign(to[i], std::move(v));
  }
}

void nameResultAsSource(ExecResult& r) {
  std::vector<std::string> names = sourceColumnNames(r.columns);
  if (names == r.columns) return;
  for (auto& row : r.rows) renameRowColumns(row, r.columns, names);
  r.columns = std::move(names);
}

StatementViews::StatementViews(const ExecutionContextPtr& ctx, const Node& stmt) : ctx_(ctx) {
  for (const std::string& name : viewsReadBy(*ctx, stmt)) {
    if (ctx->tables.count(name)) continue;
    NodePtr query = ctx->views.at(name);
    if (!query || query->kind != NodeKind::nkSelect) {
      failure_ = "Invalid view definition";
      return;
    }
    ExecResult r = runViewQuery(ctx, query);
    if (!r.success) {
      failure_ = r.message;
      return;
    }
    ctx->cteResults[name] = std::move(r.rows);
    bound_.push_back(name);
  }
}

StatementViews::~StatementViews() {
  // viewsReadBy leaves out every name bound already, so these were free.
  for (const auto& name : bound_) ctx_->cteResults.erase(name);
}

bool changesRows(NodeKind kind) {
  return kind == NodeKind::nkInsert || kind == NodeKind::nkUpdate || kind == NodeKind::nkDelete ||
         kind == NodeKind::nkMerge;
}

}  // namespace velmora
