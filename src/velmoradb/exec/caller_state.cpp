// Setting aside and putting back the caller's WITH results and outer row.
#include "velmoradb/exec/caller_state.h"

namespace velmora {

CallerStateHidden::CallerStateHidden(ExecutionContext& ctx) : ctx_(ctx) {
  cteResults_.swap(ctx_.cteResults);
  outerRow_.swap(ctx_.outerRow);
  outerPlan_.swap(ctx_.outerPlan);
}

CallerStateHidden::~CallerStateHidden() {
  ctx_.cteResults.swap(cteResults_);
  ctx_.outerRow.swap(outerRow_);
  ctx_.outerPlan.swap(outerPlan_);
}

}  // namespace velmora
