// Refilling graphs from their mirror tables.
#include "velmoradb/exec/write/graph_sync.h"

#include <vector>

#include "velmoradb/exec/statements/graph_stmts.h"

namespace velmora {

std::string graphOfTable(const ExecutionContext& ctx, std::string_view table) {
  for (const auto& [name, g] : ctx.graphs) {
    if (!g) continue;
    // Spelled out as the row writers spell them: a stored name never throws here.
    if (table == name + "_nodes" || table == name + "_edges") return name;
  }
  return "";
}

void refillGraphs(const ExecutionContextPtr& ctx, const std::set<std::string>& names) {
  if (names.empty()) return;
  restoreGraphs(ctx, std::vector<std::string>(names.begin(), names.end()));
}

}  // namespace velmora
