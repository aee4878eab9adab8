/*
 * Copies a table's definition out of the context; a null context or unknown table gives a
 * definition holding just the name.
 */
#include "velmoradb/exec/catalog/plan_catalog.h"

namespace velmora {

TableDef getTableDef(const ExecutionContextPtr& ctx, const std::string& table) {
  if (ctx) {
    auto it = ctx->tables.find(table);
    if (it != ctx->tables.end()) return it->second;
  }
  TableDef def;
  def.name = table;
  return def;
}

}  // namespace velmora
