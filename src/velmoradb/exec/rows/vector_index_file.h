// The index file of an HNSW vector index: its link structure, kept in the
// database directory so that an open links the stored vectors again only for
// rows written since the file was made (docs/storage-formats.md).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velmoradb/vector/hnsw.h"

namespace velmora {

// The settings a file must have been written with to be used.
struct VectorIndexShape {
  int64_t m = 0;
  int64_t efConstruction = 0;
  vec::DistanceMetric metric = vec::DistanceMetric::dmCosine;
};

// "<dbDir>/indexes/<hash of key, 16 hex digits>.hnsw"; the key itself is in
// the file, so two keys of one hash only ever replace each other's file.
std::string vectorIndexFilePath(const std::string& dbDir, const std::string& key);

// The file's bytes for the graph of the index under `key`.
std::string encodeVectorIndexFile(const std::string& key, const VectorIndexShape& shape, const vec::HNSWGraph& graph);
// The graph, or nothing when the bytes are damaged (checksum, length, magic,
// version) or belong to another key or other settings.
std::optional<vec::HNSWGraph> decodeVectorIndexFile(std::string_view bytes, const std::string& key,
                                                    const VectorIndexShape& shape);

// Writes the file through a temporary and a rename, forced to disk; raises
// IOError and leaves any earlier file in place when that fails.
void writeVectorIndexFile(const std::string& dbDir, const std::string& key, const VectorIndexShape& shape,
                          const vec::HNSWGraph& graph);
// The graph of the file, or nothing when it is absent, unreadable, damaged
// (noted as a warning) or not this index's. Removes the temporary a write
// that stopped before its rename left behind.
std::optional<vec::HNSWGraph> readVectorIndexFile(const std::string& dbDir, const std::string& key,
                                                  const VectorIndexShape& shape);
// Removes the file if there is one.
void removeVectorIndexFile(const std::string& dbDir, const std::string& key);

}  // namespace velmora
