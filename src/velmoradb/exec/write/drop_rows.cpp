// Rows of a dropped table.
#include "velmoradb/exec/write/drop_rows.h"

#include <vector>

namespace velmora {

int64_t deleteTableRows(const ExecutionContextPtr& ctx, const std::string& table) {
  const std::string prefix = table + ".";
  // Tables whose own prefix lies inside this one's ("t.x." inside "t.").
  std::vector<std::string> nested;
  for (const auto& [name, def] : ctx->tables)
    if (name != table && name.size() > table.size() && name.compare(0, prefix.size(), prefix) == 0)
      nested.push_back(name + ".");
  int64_t count = 0;
  for (const auto& [key, text] : ctx->lsm->scanPrefix(prefix)) {
    bool other = false;
    for (const auto& p : nested)
      if (key.compare(0, p.size(), p) == 0) other = true;
    if (other) continue;
    ctx->lsm->del(key);
    ++count;
  }
  return count;
}

}  // namespace velmora
