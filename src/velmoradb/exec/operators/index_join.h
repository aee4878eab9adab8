// The index join: a join on one equality of two columns where one side is a
// table scan whose join column has a secondary B+tree index. The other side's
// rows look their values up in that index, and the matching rows are read back
// from the store instead of being compared with every row of the indexed table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmoradb/exec/operators/join_frame.h"

namespace velmora {

// The index of `column` on the table that `side` scans when an index join
// may use it: `side` is a plain table scan of a declared table that no WITH
// result or view shadows, `column` is a declared column outside the primary
// key with a one-column secondary index, and no transaction is open (its
// writes only a scan sees).
BTreeIndexPtr joinIndex(const ExecutionContextPtr& ctx, const IRPlan* side, const std::string& column);

// The right column indexed: the rows the nested loop gives for
// left.leftKey = right.rightColumn, in its order: for each left row its
// matches in store order, each read back by its key, built as a scan builds
// it, re-checked against the value and filtered by the read grant and the
// row-level policies; with `padLeft` a left row without matches comes out
// padded. `right` receives the right side's rows and names. Nothing when a
// left value is one the index cannot look up (the caller then joins another
// way).
std::optional<std::vector<ValueRow>> indexJoin(const ExecutionContextPtr& ctx, const IRPlan& plan,
                                               const BTreeIndexPtr& index, const JoinSide& left, JoinSide& right,
                                               const std::string& leftKey, const std::string& rightColumn,
                                               bool padLeft);

// True when looking `leftRows` values up in an index of `table` reads fewer
// rows than a scan of the table: a lookup and a read back cost several times
// what a scanned row costs.
bool indexJoinIsCheaper(const ExecutionContextPtr& ctx, const std::string& table, size_t leftRows);

}  // namespace velmora
