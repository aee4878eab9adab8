// The index join: an inner or left join on one equality whose right column
// has a secondary B+tree index looks every left row's value up in the index
// and reads the matching rows back from the store, instead of reading the
// right table whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmoradb/exec/operators/join_frame.h"

namespace velmora {

// The index of `rightColumn` on the right scan of the join when an index
// join may answer it: a one-column secondary index (not on a primary-key
// column) of a declared table that no WITH result or view shadows, with no
// transaction open (its writes only a scan sees).
BTreeIndexPtr joinIndex(const ExecutionContextPtr& ctx, const IRPlan& plan, const std::string& rightColumn);

// The rows the nested loop gives for left.leftKey = right.rightColumn, in
// its order: for each left row its matches in store order, each read back
// by its key, built as a scan builds it, re-checked against the value and
// filtered by the read grant and row-level policies. `right` receives the
// right side's names. Nothing when a left value is one the index cannot
// look up (the caller then joins another way).
std::optional<std::vector<ValueRow>> indexJoin(const ExecutionContextPtr& ctx, const IRPlan& plan,
                                               const BTreeIndexPtr& index, const JoinSide& left, JoinSide& right,
                                               const std::string& leftKey, const std::string& rightColumn,
                                               bool padLeft);

}  // namespace velmora
