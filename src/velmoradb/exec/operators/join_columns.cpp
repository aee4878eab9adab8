/*
 * Builds the name list for a star over joins or a FROM subquery in three steps: list the sources
 * with their columns, fill sources that came out without columns from the first row, then qualify
 * the names that occur more than once. Listing a FROM subquery calls back into the same entry
 * point for the subquery's own star, so the functions recurse, one nesting level of the query per
 * round. One source that cannot be listed empties the whole result rather than leaving a gap in
 * it.
 */
#include "velmoradb/exec/operators/join_columns.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "velmoradb/exec/catalog/plan_catalog.h"
#include "velmoradb/plan/lower_select.h"
#include "velmoradb/plan/query_scope.h"

namespace velmora {

namespace {

using WithColumns = std::map<std::string, std::vector<std::string>>;

struct Source {
  std::string qualifier;
  std::vector<std::string> columns;
};

// A table's columns: its WITH result's, else its definition's.
std::vector<std::string> tableColumns(const ExecutionContextPtr& ctx, const std::string& table,
                                      const WithColumns& withColumns) {
  // Both lookups must succeed: names in the map count only while the context also holds a result
  // under that name, otherwise the table definition decides.
  auto with = withColumns.find(table);
  if (with != withColumns.end() && ctx->cteResults.count(table)) return with->second;
  std::vector<std::string> out;
  for (const auto& c : getTableDef(ctx, table).columns) out.push_back(c.name);
  return out;
}

// The sources of the statement in order; none when one cannot be listed.
std::optional<std::vector<Source>> starSources(const ExecutionContextPtr& ctx, const Node& sel,
                                               const WithColumns& withColumns);

// A subquery's output columns, each star standing for its own sources'
// columns (or its table's when it reads one table).
std::vector<std::string> queryColumns(const ExecutionContextPtr& ctx, const NodePtr& sub,
                                      const WithColumns& withColumns) {
  std::vector<std::string> out;
  if (!sub || sub->kind != NodeKind::nkSelect) return out;
  // No rows are passed down, so a table in the subquery that declares no columns adds no names to
  // this star.
  std::vector<std::string> star = joinedStarColumns(ctx, *sub, withColumns, {});
  // The call above returns nothing for a lone table without joins, so that table's columns are
  // fetched here.
  if (star.empty() && sub->selFrom() && sub->selFrom()->kind == NodeKind::nkFrom &&
      !sub->selFrom()->fromSubquery()) {
    star = tableColumns(ctx, sub->selFrom()->fromTable(), withColumns);
  }
  for (auto& c : getSelectColumns(sub)) {
    if (c == "*") {
      out.insert(out.end(), star.begin(), star.end());
    } else {
      out.push_back(std::move(c));
    }
  }
  return sourceColumnNames(std::move(out));
}

std::optional<std::vector<Source>> starSources(const ExecutionContextPtr& ctx, const Node& sel,
                                               const WithColumns& withColumns) {
  std::vector<Source> sources;
  const NodePtr& from = sel.selFrom();
  if (!from || from->kind != NodeKind::nkFrom) return std::nullopt;
  if (from->fromSubquery()) {
    sources.push_back({from->fromAlias(), queryColumns(ctx, from->fromSubquery(), withColumns)});
  } else {
    sources.push_back({sourceQualifier(from->fromTable(), from->fromAlias()),
                       tableColumns(ctx, from->fromTable(), withColumns)});
  }
  for (const auto& j : sel.selJoins()) {
    const NodePtr& t = j ? j->joinTarget() : nullptr;
    if (!t) return std::nullopt;
    if (j->joinLateral() && t->kind == NodeKind::nkSubquery) {
      // Its rows are whole rows of the table it reads.
      const NodePtr& sub = t->subQuery();
      const NodePtr& inner = sub && sub->kind == NodeKind::nkSelect ? sub->selFrom() : nullptr;
      // The columns come straight from the inner table, so a LATERAL subquery that itself reads a
      // subquery has no table to ask.
      if (!inner || inner->kind != NodeKind::nkFrom || inner->fromSubquery()) return std::nullopt;
      std::string qualifier = j->joinAlias().empty()
                                  ? sourceQualifier(inner->fromTable(), inner->fromAlias())
                                  : j->joinAlias();
      sources.push_back({std::move(qualifier), tableColumns(ctx, inner->fromTable(), withColumns)});
    } else if (t->kind == NodeKind::nkFrom) {
      sources.push_back({sourceQualifier(t->fromTable(), t->fromAlias()),
                         tableColumns(ctx, t->fromTable(), withColumns)});
    } else {
      return std::nullopt;
    }
  }
  return sources;
}

}  // namespace

std::vector<std::string> joinedStarColumns(const ExecutionContextPtr& ctx, const Node& sel,
                                           const WithColumns& withColumns,
                                           const std::vector<ValueRow>& rows) {
  const NodePtr& from = sel.selFrom();
  const bool derived = from && from->kind == NodeKind::nkFrom && from->fromSubquery();
  if (sel.selJoins().empty() && !derived) return {};
  std::optional<std::vector<Source>> sources = starSources(ctx, sel, withColumns);
  if (!sources) return {};
  // Runs before the counting below, so names found in the row take part in it too. With qualifier
  // "o", the row name "o.id" yields "id", while "o.x.y" is skipped because a second point follows
  // the prefix.
  for (auto& s : *sources) {
    if (!s.columns.empty() || rows.empty()) continue;
    const std::string prefix = s.qualifier + ".";
    for (const auto& [name, v] : rows.front()) {
      if (name.compare(0, prefix.size(), prefix) == 0 &&
          name.find('.', prefix.size()) == std::string::npos) {
        s.columns.push_back(name.substr(prefix.size()));
      }
    }
  }
  // Counts cover all sources before the first name is written, since an earlier source's name may
  // be repeated only by a later one. Sources a(id, name) and b(id, qty) give a.id, name, b.id,
  // qty. A source with an empty qualifier keeps its plain names even when they are shared.
  std::unordered_map<std::string, int> uses;
  for (const auto& s : *sources) {
    for (const auto& c : s.columns) ++uses[c];
  }
  std::vector<std::string> out;
  for (const auto& s : *sources) {
    for (const auto& c : s.columns)
      out.push_back(uses[c] > 1 && !s.qualifier.empty() ? s.qualifier + "." + c : c);
  }
  return out;
}

}  // namespace velmora
