// Catalog restore (filled in below as the table statements land).
#include "velmoradb/exec/catalog_persist.h"

namespace velmora {

void restoreSchema(const ExecutionContextPtr&) {}

}  // namespace velmora
