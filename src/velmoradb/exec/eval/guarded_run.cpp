// The guarded run of a generated statement.
#include "velmoradb/exec/eval/guarded_run.h"

#include "velmoradb/core/errors.h"
#include "velmoradb/exec/execute.h"

namespace velmora {

namespace {

// Sets the guard for its lifetime and puts the previous mode back after.
class GuardScope {
 public:
  // The earlier refusal is moved aside and the field cleared, so a nested run judges only its own
  // refusals and the outer one gets its own back afterwards.
  explicit GuardScope(ExecutionContext& ctx)
      : ctx_(ctx), savedGuarded_(ctx.guarded), savedRefusal_(std::move(ctx.guardRefusal)) {
    ctx_.guarded = true;
    ctx_.guardRefusal.clear();
  }
  ~GuardScope() {
    ctx_.guarded = savedGuarded_;
    ctx_.guardRefusal = std::move(savedRefusal_);
  }
  GuardScope(const GuardScope&) = delete;
  GuardScope& operator=(const GuardScope&) = delete;

 private:
  ExecutionContext& ctx_;
  bool savedGuarded_;
  std::string savedRefusal_;
};

}  // namespace

void refuseWhenGuarded(ExecutionContext& ctx, std::string_view what) {
  if (!ctx.guarded) return;
  std::string message = std::string(what) + " is not allowed while a generated query is checked";
  // Only the first refusal is recorded, so a later one cannot replace the message that runGuarded
  // reports.
  if (ctx.guardRefusal.empty()) ctx.guardRefusal = message;
  throw ValueError(message);
}

bool isReadingStatement(NodeKind kind) {
  return kind == NodeKind::nkSelect || kind == NodeKind::nkSetOp || kind == NodeKind::nkExplainStmt;
}

// The name must already be in lower case, because the comparison is exact.
void refuseGuardedBuiltin(const ExecutionContextPtr& ctx, std::string_view loweredName) {
  if (ctx && ctx->guarded && loweredName == "cypher") refuseWhenGuarded(*ctx, loweredName);
}

ExecResult runGuarded(const ExecutionContextPtr& ctx, const NodePtr& stmts) {
  GuardScope scope(*ctx);
  ExecResult result;
  try {
    result = executeQuery(ctx, stmts);
  } catch (const VelmoraError&) {
    // An error with no recorded refusal is not the guard's and goes on to the caller; otherwise
    // control falls through to the check below.
    if (ctx->guardRefusal.empty()) throw;
  }
  // Tested after a normal return too, since a refusal may have been caught on the way. It must be
  // read before scope ends, which puts the previous refusal back.
  if (!ctx->guardRefusal.empty()) return errResult(ctx->guardRefusal);
  return result;
}

}  // namespace velmora
