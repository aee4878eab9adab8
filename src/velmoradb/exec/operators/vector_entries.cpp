// The fill of a vector index at its first use.
#include "velmoradb/exec/operators/vector_entries.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "velmoradb/core/errors.h"

namespace velmora {

namespace {

// The settings of the empty index a pending fill starts from; the fill
// remakes it with the dimension its rows have.
constexpr int64_t kPendingDimensions = 128;
constexpr int64_t kPendingM = 16;
constexpr int64_t kPendingEf = 200;

struct VectorFillState {
  std::mutex fillLock;
  std::atomic<bool> pending{false};
  VectorIndexFill fill;
};

// The deleter of an index made by newPendingVectorIndex: the state lives in
// the shared pointer's control block and follows the index into every
// context that shares it.
struct VectorDeleter {
  std::unique_ptr<VectorFillState> state = std::make_unique<VectorFillState>();
  void operator()(vec::HNSWIndex* index) const { delete index; }
};

VectorFillState* stateOf(const VectorIndexPtr& index) {
  auto* deleter = index ? std::get_deleter<VectorDeleter>(index) : nullptr;
  return deleter ? deleter->state.get() : nullptr;
}

}  // namespace

VectorIndexPtr newPendingVectorIndex(VectorIndexFill fill) {
  VectorIndexPtr index(
      new vec::HNSWIndex(kPendingDimensions, kPendingM, kPendingEf, vec::DistanceMetric::dmCosine),
      VectorDeleter{});
  VectorFillState* state = stateOf(index);
  state->fill = std::move(fill);
  state->pending.store(true, std::memory_order_release);
  return index;
}

bool vectorFillPending(const VectorIndexPtr& index) {
  VectorFillState* state = stateOf(index);
  return state && state->pending.load(std::memory_order_acquire);
}

bool fillPendingVector(const VectorIndexPtr& index) {
  VectorFillState* state = stateOf(index);
  if (!state || !state->pending.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> g(state->fillLock);
  if (!state->pending.load(std::memory_order_relaxed)) return true;
  try {
    state->fill(*index);
  } catch (const VelmoraError&) {
    return false;
  }
  state->fill = nullptr;
  state->pending.store(false, std::memory_order_release);
  return true;
}

void remakeVectorIndex(vec::HNSWIndex& index, int64_t dimensions, int64_t m, int64_t efConstruction,
                       vec::DistanceMetric metric) {
  std::destroy_at(&index);
  std::construct_at(&index, dimensions, m, efConstruction, metric);
}

}  // namespace velmora
