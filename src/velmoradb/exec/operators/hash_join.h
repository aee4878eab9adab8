// The hash join: a join whose condition holds one or more equalities of a
// left column with a right column (ANDed, with any other conditions beside
// them) builds a table of the smaller side's keys once and probes it with
// the other side, instead of testing every pair of rows.
#pragma once

#include <string>
#include <vector>

#include "velmoradb/exec/operators/join_frame.h"

namespace velmora {

// The conjuncts of a join condition (an AND chain) split into equalities
// that pair a left column with a right column, written in either order, and
// the conjuncts left over, which are tested on each merged row.
struct EquiJoinKeys {
  std::vector<std::string> left, right;  // the names in each side's rows, pair by pair
  std::vector<const IRExpr*> residual;
};

// False when the condition holds no such equality.
bool splitEquiJoin(const IRExpr* cond, const JoinSide& l, const JoinSide& r, EquiJoinKeys& out);

// The rows the nested loop gives for the join (any kind but CROSS), in the
// same order: for each left row its matches in right-row order and, for
// LEFT and FULL, its padded row when nothing matched; then, for RIGHT and
// FULL, the right rows nothing matched. Keys compare as the equality does
// (numbers by value, integers exactly; NULL matching nothing).
std::vector<ValueRow> hashJoin(const ExecutionContextPtr& ctx, const IRPlan& plan,
                               const JoinSide& left, const JoinSide& right,
                               const EquiJoinKeys& keys);

}  // namespace velmora
