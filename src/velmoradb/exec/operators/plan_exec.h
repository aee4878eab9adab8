// The plan interpreter: runs an IR plan tree bottom-up and returns its rows.
// Scans, filters, sorts, limits and projections run here; plan kinds whose
// operators are not built yet fail with a "not supported yet" error.
#pragma once

#include <cstdint>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// The rows of `plan` in order; an absent plan gives no rows. Every error
// raised below reaches the caller unchanged and no partial result is kept.
std::vector<ValueRow> executePlan(const ExecutionContextPtr& ctx, const IRPlanPtr& plan);

// No bound on the rows a caller reads.
inline constexpr size_t kAllRows = SIZE_MAX;

// The same rows, for a caller that reads at most the first `need` of them
// (a LIMIT above): a per-row projection evaluates its items only for those
// rows and a sort hands only those on. More rows than `need` may come back.
std::vector<ValueRow> executePlan(const ExecutionContextPtr& ctx, const IRPlanPtr& plan, size_t need);

// The filter node: the rows of filterSource whose condition renders "true";
// reading stops once `need` rows passed.
std::vector<ValueRow> execFilterNode(const ExecutionContextPtr& ctx, const IRPlan& plan, size_t need = SIZE_MAX);

}  // namespace velmora
