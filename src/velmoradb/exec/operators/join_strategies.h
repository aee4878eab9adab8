// The join strategies over prepared sides: the nested loop (every join kind,
// any condition, with LEFT, RIGHT and FULL padding), the hash join (inner
// and left joins on one column equality, in the nested loop's row order) and
// the LATERAL join (the right subquery's scan, filter, order and limit run
// again for every left row).
#pragma once

#include <string>
#include <vector>

#include "velmoradb/exec/operators/join_frame.h"

namespace velmora {

// Left rows in order, each with its matches in right-row order and, for
// LEFT and FULL, its padded row when nothing matched; then, for RIGHT and
// FULL, the padded right rows that matched no left row, in order.
std::vector<ValueRow> nestedLoopJoin(const ExecutionContextPtr& ctx, const IRPlan& plan, const JoinSide& left,
                                     const JoinSide& right);

// The rows the nested loop gives for the condition left.leftKey =
// right.rightKey: keys compared as the equality compares them (numbers by
// value, NULL matching nothing), in the same order.
std::vector<ValueRow> hashJoin(const JoinSide& left, const JoinSide& right, const std::string& leftKey,
                               const std::string& rightKey, bool padLeft);

std::vector<ValueRow> execLateralJoin(const ExecutionContextPtr& ctx, const IRPlan& plan, JoinSide& left);

}  // namespace velmora
