// Result builders and the context's destructor.
#include "velmoradb/exec/context.h"


namespace velmora {

ExecResult okResult(std::vector<ValueRow> rows, std::vector<std::string> columns, int64_t affectedRows,
                    std::string message, std::vector<KeyValue> writes) {
  ExecResult r;
  r.success = true;
  r.rows = std::move(rows);
  r.columns = std::move(columns);
  r.affectedRows = affectedRows;
  r.message = std::move(message);
  r.writes = std::move(writes);
  return r;
}

ExecResult errResult(std::string message) {
  ExecResult r;
  r.success = false;
  r.message = std::move(message);
  return r;
}

ExecutionContext::~ExecutionContext() {
  if (!enteredDatabase) return;
  if (auto r = registry.lock()) {
    try {
      r->decrementConnections(currentDatabase);
    } catch (...) {
      // A destructor gives the connection back or nothing; it never throws.
    }
  }
}

}  // namespace velmora
