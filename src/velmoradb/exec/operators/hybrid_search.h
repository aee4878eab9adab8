// Hybrid search: one table's HNSW index and full-text index searched together,
// the two ranked hit lists merged by reciprocal-rank fusion into row ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmoradb/exec/context.h"

namespace velmora {

// One fused hit: the row id text (the text after the first "=" of the row's
// key part) and its fused score.
struct HybridHit {
  std::string id;
  double score = 0.0;
};

// The arguments of one hybrid search. The indexes are the context's
// "<table>.<vectorColumn>" HNSW index and "<table>.<textColumn>" full-text
// index. An empty filterColumn lets every row pass.
struct HybridQuery {
  std::string table;
  std::string vectorColumn;
  std::string textColumn;
  std::string queryText;
  std::string queryVector;  // vector text, read by parseVectorString
  int64_t k = 10;
  std::string filterColumn;
  std::string filterValue;
};

// The rank share a hit at 1-based rank `rank` adds to its row's score.
inline double fusionShare(int64_t rank) { return 1.0 / (static_cast<double>(rank) + 60.0); }

// At most k hits, best first. The vector side (cosine distance, whatever
// metric the index was built with) is searched before the full-text side
// (default tokenizer settings); a hit at 1-based rank r adds 1/(r + 60) to
// its row's score. Every hit's row is read by its key (the full-text index
// keeps each document's row key, a vector node's metadata holds it), as a
// point read sees it, so rows deleted since they were indexed and rows the
// current user may not read never appear, and a query reads only its hits'
// rows. For a user whom grants and policies restrict, each list is the first
// k hits that have a row the user may read, ranked among themselves, so a
// hidden row moves no visible row's score; otherwise a hit without a row adds
// nothing but keeps its rank. A WITH result named like the table changes
// nothing: hits are rows of the stored table.
// Equal scores are ordered by row id text, byte order ascending.
// A missing context or index, a query vector without numbers or k < 1 gives
// no hits; a query vector of another length than the index's raises the
// index's dimension error.
std::vector<HybridHit> doHybridSearch(const ExecutionContextPtr& ctx, const HybridQuery& q);

// As doHybridSearch, keeping only rows whose filter column holds exactly the
// filter value: the vector side filters on the indexed metadata among the
// max(efConstruction, 10k) nearest nodes; the full-text side asks for 3k hits
// and tests each hit's row (rows the filter rejects keep their ranks).
std::vector<HybridHit> doHybridSearchFiltered(const ExecutionContextPtr& ctx, const HybridQuery& q);

// [{"id":"<id>","score":<score>},...] without spaces; ids JSON-escaped and
// scores in the engine's float text as JSON numbers. "[]" for no hits.
std::string hybridHitsJson(const std::vector<HybridHit>& hits);

// The same, with each score as a JSON string.
std::string hybridHitsJsonScoreText(const std::vector<HybridHit>& hits);

// The row ids joined by ",", best first; empty for no hits.
std::string hybridHitIds(const std::vector<HybridHit>& hits);

}  // namespace velmora
