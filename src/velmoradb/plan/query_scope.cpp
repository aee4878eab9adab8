/*
 * Keeps a per-thread stack of the table names each query under lowering answers to, innermost
 * last. A QueryScope pushes one entry and its destructor pops the last one, so scopes must end in
 * reverse order of construction. qualifierDepth searches the stack from the inside out, so an
 * inner name hides an equal outer one.
 */
#include "velmoradb/plan/query_scope.h"

#include <algorithm>

namespace velmora {

namespace {

struct ScopeEntry {
  std::vector<std::string> names;
  ScopeKind kind;
};

// Lowering runs on one thread from start to end; each thread has its own.
thread_local std::vector<ScopeEntry> scopes;

void addSource(const NodePtr& from, std::vector<std::string>& out) {
  if (!from) return;
  switch (from->kind) {
    case NodeKind::nkFrom: {
      // A subquery is known by its alias alone; without one it adds no name.
      std::string q = from->fromSubquery() ? from->fromAlias()
                                           : sourceQualifier(from->fromTable(), from->fromAlias());
      if (!q.empty()) out.push_back(std::move(q));
      break;
    }
    case NodeKind::nkPivot:
      addSource(from->pivotSource(), out);
      break;
    case NodeKind::nkUnpivot:
      addSource(from->unpivotSource(), out);
      break;
    default:
      break;
  }
}

}  // namespace

std::string sourceQualifier(const std::string& table, const std::string& alias) {
  return alias.empty() ? table : alias;
}

std::vector<std::string> selectQualifiers(const Node& sel) {
  std::vector<std::string> out;
  addSource(sel.selFrom(), out);
  for (const auto& j : sel.selJoins()) {
    if (!j || j->kind != NodeKind::nkJoin) continue;
    const NodePtr& target = j->joinTarget();
    // A lateral subquery takes its name from the join, not from the target node.
    if (j->joinLateral() && target && target->kind == NodeKind::nkSubquery) {
      if (!j->joinAlias().empty()) out.push_back(j->joinAlias());
    } else if (target && target->kind == NodeKind::nkFrom) {
      addSource(target, out);
    }
  }
  return out;
}

QueryScope::QueryScope(const Node& sel, ScopeKind kind) {
  scopes.push_back({selectQualifiers(sel), kind});
}

QueryScope::QueryScope(std::string qualifier) {
  std::vector<std::string> names;
  if (!qualifier.empty()) names.push_back(std::move(qualifier));
  scopes.push_back({std::move(names), ScopeKind::skFrame});
}

QueryScope::~QueryScope() { scopes.pop_back(); }

int qualifierDepth(const std::vector<std::string>& path) {
  if (path.size() < 2) return 0;
  const std::string& q = path.front();
  int depth = 0;
  for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
    if (std::find(it->names.begin(), it->names.end(), q) != it->names.end()) return depth;
    // Counted only after the entry's own names have failed to match, and not for a derived table,
    // which shares its query's frame. With frame {t}, frame {u} and derived {v} on the stack, v.c
    // and u.c give 0 and t.c gives 1.
    if (it->kind == ScopeKind::skFrame) ++depth;
  }
  return 0;
}

}  // namespace velmora
