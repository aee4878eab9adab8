// The join strategies over prepared sides: the nested loop (every join kind,
// any condition, with LEFT, RIGHT and FULL padding) and the LATERAL join (the
// right subquery's scan, filter, order and limit run again for every left
// row). The hash join is in hash_join.h.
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

std::vector<ValueRow> execLateralJoin(const ExecutionContextPtr& ctx, const IRPlan& plan, JoinSide& left);

}  // namespace velmora
