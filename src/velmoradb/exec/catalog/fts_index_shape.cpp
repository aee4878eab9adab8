/*
 * Splits a full-text index key into table and columns, trusting a matching index definition first
 * and cutting the key's text only when there is none.
 */
#include "velmoradb/exec/catalog/fts_index_shape.h"

namespace velmora {

FtsIndexShape ftsIndexShape(const ExecutionContext& ctx, const std::string& key) {
  for (const auto& [name, def] : ctx.indexDefs) {
    if (def.kind == IndexKind::ikFullText && def.catalogKey() == key)
      return {def.table, def.columns};
  }
  size_t cut = std::string::npos;
  for (const auto& [name, def] : ctx.tables) {
    // With tables "a" and "a.b", key "a.b.c" cuts at 3: table "a.b", column "c". The size test
    // demands text after the dot.
    if (key.size() > name.size() + 1 && key.compare(0, name.size(), name) == 0 &&
        key[name.size()] == '.' && (cut == std::string::npos || name.size() > cut))
      cut = name.size();
  }
  if (cut == std::string::npos) cut = key.rfind('.');
  if (cut == std::string::npos) return {"", {key}};
  return {key.substr(0, cut), {key.substr(cut + 1)}};
}

}  // namespace velmora
