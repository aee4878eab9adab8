// The plan interpreter: runs an IR plan tree bottom-up and returns its rows.
// Scans, filters, sorts, limits and projections run here; plan kinds whose
// operators are not built yet fail with a "not supported yet" error.
#pragma once

#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// The rows of `plan` in order; an absent plan gives no rows. Every error
// raised below reaches the caller unchanged and no partial result is kept.
std::vector<ValueRow> executePlan(const ExecutionContextPtr& ctx, const IRPlanPtr& plan);

// The filter node: the rows of filterSource whose condition renders "true".
std::vector<ValueRow> execFilterNode(const ExecutionContextPtr& ctx, const IRPlan& plan);

}  // namespace velmora
