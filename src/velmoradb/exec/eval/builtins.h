// Built-in function dispatch of the text evaluator: one table from the
// lower-cased name to its branch; any other name is an error.
#pragma once

#include <string>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/eval/eval_row.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// The name of the call lowering builds for an array literal: its elements
// as a JSON array text.
inline constexpr const char* kArrayCallName = "$array";

// The text of a call. Arguments are evaluated in order when a built-in needs
// them. Raises ValueError "Unknown function: <name>" (the name as written)
// for a name that is no built-in, and "<name> is not supported yet" for the
// built-ins that are not built.
std::string evalBuiltinCall(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row);

// nextval / currval of a named counter of the context; without a context
// "0". nextval raises ValueError when the counter is at the largest 64-bit
// value, leaving it unchanged.
std::string sequenceNext(const ExecutionContextPtr& ctx, const std::string& name);
std::string sequenceCurrent(const ExecutionContextPtr& ctx, const std::string& name);

}  // namespace velmora
