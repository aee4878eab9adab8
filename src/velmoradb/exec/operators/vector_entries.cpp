// The fill of a vector index at its first use.
#include "velmoradb/exec/operators/vector_entries.h"

#include <memory>
#include <utility>

#include "velmoradb/core/errors.h"
#include "velmoradb/exec/operators/first_fill.h"

namespace velmora {

namespace {

// The settings of the empty index a pending fill starts from; the fill
// remakes it with the dimension its rows have.
constexpr int64_t kPendingDimensions = 128;
constexpr int64_t kPendingM = 16;
constexpr int64_t kPendingEf = 200;

struct VectorFillState : FirstFill {
  VectorIndexFill fill;
};

VectorFillState* stateOf(const VectorIndexPtr& index) { return indexState<VectorFillState>(index); }

}  // namespace

VectorIndexPtr newPendingVectorIndex(VectorIndexFill fill) {
  VectorIndexPtr index = withIndexState<VectorFillState>(
      new vec::HNSWIndex(kPendingDimensions, kPendingM, kPendingEf, vec::DistanceMetric::dmCosine));
  VectorFillState* state = stateOf(index);
  state->defer([&] { state->fill = std::move(fill); });
  return index;
}

bool vectorFillPending(const VectorIndexPtr& index) {
  VectorFillState* state = stateOf(index);
  return state && state->isPending();
}

bool fillPendingVector(const VectorIndexPtr& index) {
  VectorFillState* state = stateOf(index);
  if (!state) return true;
  return state->fillOnce([&] {
    try {
      state->fill(*index);
    } catch (const VelmoraError&) {
      return false;
    }
    state->fill = nullptr;
    return true;
  });
}

void remakeVectorIndex(vec::HNSWIndex& index, int64_t dimensions, int64_t m, int64_t efConstruction,
                       vec::DistanceMetric metric) {
  std::destroy_at(&index);
  std::construct_at(&index, dimensions, m, efConstruction, metric);
}

}  // namespace velmora
