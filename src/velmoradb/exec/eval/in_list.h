// IN lists of constants answered from a hashed set. `x IN (1, 2, 3)` lowers
// to the chain false OR x = 1 OR x = 2 OR x = 3 (NOT IN to true AND x <> 1
// AND ...); when every item is a constant and every left operand the same
// expression that reads only the row, the chain's answer is a set lookup of
// x's value, made once per node instead of one comparison per item.
#pragma once

#include <string>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/eval/eval_row.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// The chain's answer in three-valued logic ("true", "false" or "\N"), as
// the chain itself gives it; false when `root` is no such chain (then `out`
// is left alone and the chain is evaluated as written).
bool evalInListChain(const IRExpr& root, const ExecutionContextPtr& ctx, const EvalRow& row,
                     std::string& out);

}  // namespace velmora
