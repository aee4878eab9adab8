// Vector index file bytes: decoding never reads outside the input, and a
// graph that restore accepts (or that withoutNodes makes of it) is safe to
// search and to insert into. The input is tried as it stands and with its
// last four bytes replaced by the checksum of the rest, so that mutations get
// past the checksum to the fields behind it.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/exec/rows/vector_index_file.h"
#include "velmoradb/storage/crc32.h"

using namespace velmora;

namespace {

constexpr const char* kKey = "docs.emb";
const VectorIndexShape kShape{16, 200, vec::DistanceMetric::dmCosine};

// Vectors and metadata for every slot: small numbers drawn from the slot.
void exercise(vec::HNSWGraph graph) {
  const size_t n = graph.ids.size();
  if (n > 2000 || graph.dim == 0 || graph.dim > 8) return;
  std::vector<float> vectors(n * graph.dim);
  for (size_t i = 0; i < vectors.size(); ++i) vectors[i] = static_cast<float>((i * 7919) % 23) - 11.0f;
  std::vector<bool> gone(n);
  for (size_t s = 0; s < n; s += 3) gone[s] = true;
  vec::HNSWGraph smaller = vec::withoutNodes(graph, gone, vectors, 2 * kShape.m, kShape.metric);
  std::vector<float> keptVectors;
  for (size_t s = 0; s < n; ++s)
    if (!gone[s]) keptVectors.insert(keptVectors.end(), vectors.begin() + s * graph.dim, vectors.begin() + (s + 1) * graph.dim);
  const std::vector<float> query(graph.dim, 0.5f);
  struct Try {
    vec::HNSWGraph g;
    std::vector<float> v;
  };
  for (Try& t : std::vector<Try>{{std::move(graph), std::move(vectors)}, {std::move(smaller), std::move(keptVectors)}}) {
    auto index = vec::newHNSWIndex(static_cast<int64_t>(t.g.dim), kShape.m, kShape.efConstruction, kShape.metric);
    const size_t count = t.g.ids.size();
    try {
      index->restore(std::move(t.g), std::move(t.v), std::vector<vec::VectorMetadata>(count));
    } catch (const ValueError&) {
      fuzz::check(index->size() == 0, "a refused graph left nodes in the index");
      continue;
    }
    fuzz::check(index->size() == count, "restore kept another number of nodes");
    (void)index->searchEx(query, 5, kShape.metric);
    index->insert(0xFEEDFACEull, query, {});
    (void)index->searchWithFilter(query, 3, [](const vec::VectorMetadata&) { return true; }, kShape.metric);
  }
}

void tryBytes(std::string_view bytes) {
  std::optional<vec::HNSWGraph> graph = decodeVectorIndexFile(bytes, kKey, kShape);
  if (!graph) return;
  fuzz::check(encodeVectorIndexFile(kKey, kShape, *graph) == bytes, "a decoded file encodes to other bytes");
  exercise(std::move(*graph));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string_view input = fuzz::asText(data, size);
  tryBytes(input);
  if (size >= 4) {
    std::string fixed(input.substr(0, size - 4));
    const uint32_t crc = crc32(fixed.data(), static_cast<int64_t>(fixed.size()));
    for (int i = 0; i < 4; ++i) fixed.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
    if (fixed != input) tryBytes(fixed);
  }
  return 0;
}
