// The rows an UPDATE or DELETE (or a MERGE target) considers: for a WHERE
// that pins the primary key or an indexed UNIQUE column to a literal, only
// the rows stored under that value, found by point and prefix reads; else the
// whole table through the scan. The statement still tests its whole condition
// on every candidate, so the answer never depends on which road was taken.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmoradb/exec/context.h"

namespace velmora {

// Candidates of `table` for the condition `where` (may be null), each as
// execScan yields rows ("$key", "$value", columns), kept only when the current
// user may read them.
std::vector<ValueRow> candidateRows(const ExecutionContextPtr& ctx, const std::string& table, const NodePtr& where);

// The candidates found through the key or a UNIQUE index, as candidateRows
// gives them; nullopt when the condition pins neither and the whole table
// would be scanned.
std::optional<std::vector<ValueRow>> keyedCandidateRows(const ExecutionContextPtr& ctx,
                                                        const std::string& table,
                                                        const NodePtr& where);

}  // namespace velmora
