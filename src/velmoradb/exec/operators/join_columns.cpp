#include "velmoradb/exec/operators/join_columns.h"

#include <algorithm>
#include <unordered_map>

#include "velmoradb/exec/plan_catalog.h"

namespace velmora {

std::vector<std::string> joinedStarColumns(const ExecutionContextPtr& ctx, const Node& sel,
                                           const std::map<std::string, std::vector<std::string>>& withColumns,
                                           const std::vector<ValueRow>& rows) {
  struct Source {
    std::string qualifier;
    std::vector<std::string> columns;
  };
  std::vector<Source> sources;
  auto addTable = [&](const std::string& table, const std::string& alias) {
    Source s;
    s.qualifier = alias.empty() ? table : alias;
    auto with = withColumns.find(table);
    if (with != withColumns.end() && ctx->cteResults.count(table)) {
      s.columns = with->second;
    } else {
      for (const auto& c : getTableDef(ctx, table).columns) s.columns.push_back(c.name);
    }
    if (s.columns.empty() && !rows.empty()) {
      const std::string prefix = s.qualifier + ".";
      for (const auto& [name, v] : rows.front()) {
        if (name.compare(0, prefix.size(), prefix) == 0 && name.find('.', prefix.size()) == std::string::npos) {
          s.columns.push_back(name.substr(prefix.size()));
        }
      }
    }
    sources.push_back(std::move(s));
  };
  bool joined = false;
  for (const auto& j : sel.selJoins()) {
    if (j && j->kind == NodeKind::nkJoin && !j->joinLateral()) joined = true;
  }
  if (!joined || !sel.selFrom() || sel.selFrom()->kind != NodeKind::nkFrom || sel.selFrom()->fromSubquery()) {
    return {};
  }
  addTable(sel.selFrom()->fromTable(), sel.selFrom()->fromAlias());
  for (const auto& j : sel.selJoins()) {
    const NodePtr& t = j ? j->joinTarget() : nullptr;
    if (!t || t->kind != NodeKind::nkFrom) return {};
    addTable(t->fromTable(), t->fromAlias());
  }
  std::unordered_map<std::string, int> uses;
  for (const auto& s : sources) {
    for (const auto& c : s.columns) ++uses[c];
  }
  std::vector<std::string> out;
  for (const auto& s : sources) {
    for (const auto& c : s.columns) out.push_back(uses[c] > 1 ? s.qualifier + "." + c : c);
  }
  return out;
}

}  // namespace velmora
