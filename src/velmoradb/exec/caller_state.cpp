// Setting aside and putting back the caller's WITH results and outer row.
#include "velmoradb/exec/caller_state.h"

namespace velmora {

OuterRowSwap::OuterRowSwap(ExecutionContext& ctx, TextRow row, std::shared_ptr<IRPlan> plan) : ctx_(ctx) {
  savedRow_.swap(ctx_.outerRow);
  savedPlan_.swap(ctx_.outerPlan);
  ctx_.outerRow = std::move(row);
  ctx_.outerPlan = std::move(plan);
}

OuterRowSwap::~OuterRowSwap() {
  ctx_.outerRow.swap(savedRow_);
  ctx_.outerPlan.swap(savedPlan_);
}

CallerStateHidden::CallerStateHidden(ExecutionContext& ctx) : ctx_(ctx), outer_(ctx) {
  cteResults_.swap(ctx_.cteResults);
}

CallerStateHidden::~CallerStateHidden() { ctx_.cteResults.swap(cteResults_); }

}  // namespace velmora
