// The fill of a vector index that waits for its rows until its first use.
// Such an index is made empty and pending; the first lookup runs its fill
// once, for every context that shares it, and only then hands it out, so a
// reader or writer never sees it before it holds the committed rows.
#pragma once

#include <functional>

#include "velmoradb/exec/lazy_index_map.h"

namespace velmora {

// Makes the graph of the index it is given from the stored rows; may remake
// the index in place (remakeVectorIndex) first. Raises what reading or
// linking the rows raises.
using VectorIndexFill = std::function<void(vec::HNSWIndex& index)>;

// A new, empty vector index that `fill` fills at its first use
// (fillPendingVector).
VectorIndexPtr newPendingVectorIndex(VectorIndexFill fill);
bool vectorFillPending(const VectorIndexPtr& index);
// Runs a pending fill once, under the index's fill lock. False when the fill
// raised a VelmoraError: the index then stays pending and reads as absent,
// and a later use tries again. Never call it while the store walks its
// entries: the fill reads the store.
bool fillPendingVector(const VectorIndexPtr& index);

// Makes `index` a new, empty index of these settings where it stands, so
// that every holder of a pointer to it sees the new one. Only for an index
// nobody else uses meanwhile (a pending one under its fill).
void remakeVectorIndex(vec::HNSWIndex& index, int64_t dimensions, int64_t m, int64_t efConstruction,
                       vec::DistanceMetric metric);

}  // namespace velmora
