// Hybrid search over one table's HNSW and full-text indexes, fused by rank.
#include "velmoradb/exec/operators/hybrid_search.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "velmoradb/core/float_text.h"
#include "velmoradb/exec/row_format.h"
#include "velmoradb/exec/row_values.h"
#include "velmoradb/exec/table_scan.h"
#include "velmoradb/exec/vector_text.h"
#include "velmoradb/fts/inverted_index.h"
#include "velmoradb/fts/tokenizer.h"
#include "velmoradb/storage/json_bytes.h"
#include "velmoradb/vector/hnsw.h"

namespace velmora {
namespace {

// The rows a search may report, read by one table scan (the current user's
// view: WITH result, read grant and row-level policies, no deleted row), with
// the first row of each document id and of each row id text.
class VisibleRows {
 public:
  VisibleRows(const ExecutionContextPtr& ctx, const std::string& table, const std::string& filterColumn,
              const std::string& filterValue) {
    for (const ValueRow& row : execScan(ctx, table)) {
      auto key = row.find("$key");
      if (key == row.end()) continue;
      std::string keyPart = valueToString(key->second);
      std::string id = realIdFromKey(keyPart);
      bool passes = true;
      if (!filterColumn.empty()) {
        auto col = row.find(filterColumn);
        passes = col != row.end() && !col->second.isNull() && valueToString(col->second) == filterValue;
      }
      byDocId_.try_emplace(rowDocId(fullRowKey(table, keyPart)), id);
      passesById_.try_emplace(id, passes);
    }
  }

  // The row id text of the first row with this document id; empty when none.
  const std::string& idOf(uint64_t docId) const {
    static const std::string none;
    auto it = byDocId_.find(docId);
    return it == byDocId_.end() ? none : it->second;
  }

  // Whether the first row giving `id` passes the filter.
  bool passes(const std::string& id) const {
    auto it = passesById_.find(id);
    return it != passesById_.end() && it->second;
  }

 private:
  std::unordered_map<uint64_t, std::string> byDocId_;
  std::unordered_map<std::string, bool> passesById_;
};

// a * b, or the largest int64 when that would not fit.
int64_t saturatingTimes(int64_t a, int64_t b) {
  return a > std::numeric_limits<int64_t>::max() / b ? std::numeric_limits<int64_t>::max() : a * b;
}

struct Fusion {
  std::unordered_map<std::string, double> scores;

  void add(const std::string& id, int64_t rank) {
    if (!id.empty()) scores[id] += fusionShare(rank);
  }

  // Best first; equal scores in byte order of the row id, so the order never
  // depends on how the map happens to be laid out.
  std::vector<HybridHit> best(int64_t k) const {
    std::vector<HybridHit> hits;
    hits.reserve(scores.size());
    for (const auto& [id, score] : scores) hits.push_back({id, score});
    std::sort(hits.begin(), hits.end(), [](const HybridHit& a, const HybridHit& b) {
      return a.score != b.score ? a.score > b.score : a.id < b.id;
    });
    if (static_cast<uint64_t>(k) < hits.size()) hits.resize(static_cast<size_t>(k));
    return hits;
  }
};

std::vector<HybridHit> search(const ExecutionContextPtr& ctx, const HybridQuery& q, bool filtered) {
  if (!ctx || q.k < 1) return {};
  auto vecIt = ctx->vectorIndexes.find(q.table + "." + q.vectorColumn);
  auto ftsIt = ctx->ftsIndexes.find(q.table + "." + q.textColumn);
  if (vecIt == ctx->vectorIndexes.end() || ftsIt == ctx->ftsIndexes.end()) return {};
  std::vector<float> queryVector = parseVectorString(q.queryVector);
  if (queryVector.empty()) return {};
  const std::shared_ptr<vec::HNSWIndex> vectors = vecIt->second;
  const std::shared_ptr<fts::InvertedIndex> texts = ftsIt->second;

  const std::string filterColumn = filtered ? q.filterColumn : std::string();
  const VisibleRows rows(ctx, q.table, filterColumn, q.filterValue);
  Fusion fusion;

  // An index never yields more hits than it holds entries, so asking for
  // more than that changes nothing; the cap keeps the widened searches
  // (2k, 10k, 3k) inside 64 bits for any k.
  const int64_t vectorK = std::min<int64_t>(q.k, static_cast<int64_t>(vectors->size()));
  if (vectorK > 0) {
    if (filtered) {
      auto accept = [&](const vec::VectorMetadata& meta) {
        if (filterColumn.empty()) return true;
        auto it = meta.find(filterColumn);
        return it != meta.end() && it->second == q.filterValue;
      };
      auto hits = vectors->searchWithFilter(queryVector, vectorK, accept, vec::DistanceMetric::dmCosine);
      for (size_t i = 0; i < hits.size(); ++i) fusion.add(rows.idOf(hits[i].first), int64_t(i) + 1);
    } else {
      auto hits = vectors->searchEx(queryVector, vectorK, vec::DistanceMetric::dmCosine);
      for (size_t i = 0; i < hits.size(); ++i) fusion.add(rows.idOf(hits[i].id), int64_t(i) + 1);
    }
  }

  const int64_t wanted = filtered ? saturatingTimes(q.k, 3) : q.k;
  const int64_t textK = std::min<int64_t>(wanted, texts->docCount());
  if (textK > 0) {
    auto hits = texts->search(q.queryText, textK, fts::defaultTokenizerConfig());
    for (size_t i = 0; i < hits.size(); ++i) {
      const std::string& id = rows.idOf(static_cast<uint64_t>(hits[i].docId));
      if (id.empty() || !rows.passes(id)) continue;
      fusion.add(id, int64_t(i) + 1);
    }
  }
  return fusion.best(q.k);
}

std::string hitsJson(const std::vector<HybridHit>& hits, bool scoreAsText) {
  std::string out = "[";
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i) out += ',';
    out += "{\"id\":";
    appendJsonString(out, hits[i].id);
    out += ",\"score\":";
    if (scoreAsText) {
      appendJsonString(out, formatFloat64(hits[i].score));
    } else {
      out += formatFloat64(hits[i].score);
    }
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace

std::vector<HybridHit> doHybridSearch(const ExecutionContextPtr& ctx, const HybridQuery& q) {
  return search(ctx, q, false);
}

std::vector<HybridHit> doHybridSearchFiltered(const ExecutionContextPtr& ctx, const HybridQuery& q) {
  return search(ctx, q, true);
}

std::string hybridHitsJson(const std::vector<HybridHit>& hits) { return hitsJson(hits, false); }

std::string hybridHitsJsonScoreText(const std::vector<HybridHit>& hits) { return hitsJson(hits, true); }

std::string hybridHitIds(const std::vector<HybridHit>& hits) {
  std::string out;
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i) out += ',';
    out += hits[i].id;
  }
  return out;
}

}  // namespace velmora
