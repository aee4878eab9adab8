// The hash join: a join whose condition holds one or more equalities of a
// left column with a right column (ANDed, with any other conditions beside
// them) builds a table of the smaller side's keys once and probes it with
// the other side, instead of testing every pair of rows.
#pragma once

#include <optional>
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
// (numbers by value, integers exactly; NULL matching nothing). With `read`
// the rows hold the cells of those names only (see RowMerger); the other
// conditions must then read no others. With `project`, a projection of
// columns (see JoinProjection) and no other conditions, they are its rows.
std::vector<ValueRow> hashJoin(const ExecutionContextPtr& ctx, const IRPlan& plan,
                               const JoinSide& left, const JoinSide& right,
                               const EquiJoinKeys& keys,
                               const std::vector<std::string>* read = nullptr,
                               const IRPlan* project = nullptr);

// The first rows of an INNER join for a caller that reads at most `need` of
// them, with its left rows read only until they make that many: an equality
// join without other conditions, whose left side streams its rows (a scan of
// a declared table, or a FROM subquery of plain columns over one) and whose
// right side is a table scan without an index for the key. The rows and
// their order are the hash join's; nothing when the join is not of that form.
std::optional<std::vector<ValueRow>> innerJoinFirstRows(const ExecutionContextPtr& ctx,
                                                        IRPlan& plan, size_t need);

}  // namespace velmora
