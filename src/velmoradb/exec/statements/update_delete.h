// The UPDATE and DELETE statements: candidate rows (by key when the WHERE
// pins one), the condition, validation and foreign-key actions of every
// matching row before anything is written, then the writes, triggers, the
// change hook and RETURNING.
#pragma once

#include "velmoradb/exec/context.h"

namespace velmora {

void executeUpdate(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeDelete(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);

}  // namespace velmora
