// Hiding the state a statement gives what it runs (its WITH results, the
// views bound for it, the outer row of an enclosing query) from what belongs
// to the catalog and must mean the same whatever statement uses it: a view's
// query, a trigger's body, a row-level security policy.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velmoradb/exec/context.h"

namespace velmora {

// For the scope's lifetime the context holds no WITH result (the views bound
// for a data-changing statement are kept among them), no outer row and no
// outer plan, so table names mean the stored tables. Everything is back on
// every way out.
// For the scope's lifetime the context's outer row and outer plan are `row`
// and `plan` (none by default); the caller's are back on every way out.
class OuterRowSwap {
 public:
  explicit OuterRowSwap(ExecutionContext& ctx, TextRow row = {}, std::shared_ptr<IRPlan> plan = nullptr);
  ~OuterRowSwap();
  OuterRowSwap(const OuterRowSwap&) = delete;
  OuterRowSwap& operator=(const OuterRowSwap&) = delete;

 private:
  ExecutionContext& ctx_;
  TextRow savedRow_;
  std::shared_ptr<IRPlan> savedPlan_;
};

class CallerStateHidden {
 public:
  explicit CallerStateHidden(ExecutionContext& ctx);
  ~CallerStateHidden();
  CallerStateHidden(const CallerStateHidden&) = delete;
  CallerStateHidden& operator=(const CallerStateHidden&) = delete;

 private:
  ExecutionContext& ctx_;
  std::map<std::string, std::vector<ValueRow>> cteResults_;
  OuterRowSwap outer_;
};

}  // namespace velmora
