// Set operations: UNION, INTERSECT and EXCEPT, with or without ALL, over the
// rows of two queries compared by their values in column position; an ORDER
// BY, LIMIT or OFFSET after the last operand applies to the whole result.
#pragma once

#include "velmoradb/exec/context.h"

namespace velmora {

void executeSetOp(const ExecutionContextPtr& ctx, const NodePtr& stmt, ExecResult& out);

}  // namespace velmora
