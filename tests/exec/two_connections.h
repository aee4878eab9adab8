// Two connections over one host directory: the host's own connection (a_)
// and a second one (b_) on the same registry, both starting in "default".
// The host can be closed and opened again, so a test can store a schema
// first and let both connections find it in the catalog.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "sql_script.h"
#include "velmoradb/exec/execute.h"
#include "velmoradb/exec/statements/database_stmts.h"
#include "velmoradb/query/parser.h"

namespace velmora::testing {

class TwoConnectionHost {
 protected:
  void openHost() {
    store_ = newLSMTree(base_, kDefaultMemtableSize);
    HostDatabases h = openHostDatabases(base_, store_);
    registry_ = h.registry;
    a_ = h.conn;
    b_ = newExecutionContext(store_, registry_);
  }
  void closeHost() {
    a_.reset();
    b_.reset();
    registry_.reset();
    if (store_ && !store_->isClosed()) store_->close();
  }
  // Closes the host and removes its directory.
  void removeHost() {
    closeHost();
    std::filesystem::remove_all(base_);
  }

  static ExecResult run(const ExecutionContextPtr& ctx, const std::string& sql) {
    return executeQuery(ctx, parse(sql));
  }

  std::string base_;
  LSMTreePtr store_;
  std::shared_ptr<DatabaseRegistry> registry_;
  ExecutionContextPtr a_, b_;
};

}  // namespace velmora::testing
