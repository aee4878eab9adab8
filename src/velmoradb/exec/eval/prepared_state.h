// Per-node evaluation state that is prepared once and reused across the rows
// of a statement run: stored in the expression node's evalState slot, tagged
// with the context and run it was made for.
#pragma once

#include <cstdint>
#include <memory>

#include "velmoradb/exec/context.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// The state of type T held by `e`, when it was prepared on `ctx` in the
// current statement run; null otherwise (also without a context). A node
// holds one kind of state only, so T is fixed per expression kind.
template <typename T>
struct RunState {
  const ExecutionContext* ctx = nullptr;
  uint64_t serial = 0;
  T value;
};

template <typename T>
T* currentRunState(const IRExpr& e, const ExecutionContextPtr& ctx) {
  if (!ctx || !e.evalState) return nullptr;
  auto* s = static_cast<RunState<T>*>(e.evalState.get());
  if (s->ctx != ctx.get() || s->serial != ctx->runSerial) return nullptr;
  return &s->value;
}

// Stores `value` as the node's state for the current run and returns it.
template <typename T>
T& keepRunState(const IRExpr& e, const ExecutionContextPtr& ctx, T value) {
  auto s = std::make_shared<RunState<T>>();
  s->ctx = ctx.get();
  s->serial = ctx->runSerial;
  s->value = std::move(value);
  T& out = s->value;
  e.evalState = std::move(s);
  return out;
}

// State that depends only on the node (and a text it is keyed by), never on
// stored data: valid for any run. Held as the node's state of type T.
template <typename T>
T& nodeState(const IRExpr& e) {
  if (!e.evalState) e.evalState = std::make_shared<T>();
  return *static_cast<T*>(e.evalState.get());
}

}  // namespace velmora
