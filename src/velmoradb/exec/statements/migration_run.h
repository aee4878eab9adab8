// Running a migration's UP script so that a failure leaves nothing behind:
// the script's row writes go into one transaction that a failure rolls back,
// and the schema changes made before the failure are undone, newest first.
#pragma once

#include <cstdint>
#include <string>

#include "velmoradb/exec/context.h"

namespace velmora {

struct MigrationOutcome {
  ExecResult result;            // the failing statement's answer, else the last statement's
  int64_t failedStatement = 0;  // number (from 1) of the statement that failed; 0 when none did
  bool keptChanges = false;     // the failure left changes no undo can take back
};

// Runs every statement of the script in order, each as executeQuery runs it.
// A statement whose change cannot be undone (a DROP, for instance) first
// commits the rows written before it and starts a new transaction after it:
// a later failure then undoes only what came after it, and `keptChanges` is
// set. BEGIN, COMMIT and ROLLBACK fail the script. An exception of a
// statement counts as its failure with the exception's message. A script
// without statements answers success with "Empty migration body"; lexing and
// parsing errors are raised before anything runs. Must not be called inside
// an open transaction.
MigrationOutcome runMigrationScript(const ExecutionContextPtr& ctx, const std::string& script);

}  // namespace velmora
