// Hybrid search over one table's HNSW and full-text indexes, fused by rank.
#include "velmoradb/exec/operators/hybrid_search.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "velmoradb/exec/caller_state.h"
#include "velmoradb/exec/operators/index_path.h"
#include "velmoradb/exec/rows/row_format.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/operators/table_scan.h"
#include "velmoradb/exec/rows/vector_text.h"
#include "velmoradb/fts/inverted_index.h"
#include "velmoradb/fts/tokenizer.h"
#include "velmoradb/protocol/float_text.h"
#include "velmoradb/storage/json_bytes.h"
#include "velmoradb/vector/hnsw.h"

namespace velmora {
namespace {

// What a hit's row gives the search: its id text (empty when there is no row
// the current user may read) and whether it passes the filter.
struct Visible {
  std::string id;
  bool passes = true;
};

// The rows a search may report, looked up hit by hit: each hit's row key
// (from the full-text index or the vector node's metadata) is read through
// the store as a point read sees it (the open transaction's writes, the read
// grant and row-level policies), so deleted and hidden rows never appear and
// no query reads the whole table. A hit whose key its index does not know
// (a vector node whose metadata "key" a column of that name replaced) falls
// back to one table scan. The search runs with the statement's WITH results
// set aside, so hits are always judged by the stored rows they index.
class VisibleRows {
 public:
  VisibleRows(const ExecutionContextPtr& ctx, const std::string& table, const std::string& filterColumn,
              const std::string& filterValue)
      : ctx_(ctx), table_(table), filterColumn_(filterColumn), filterValue_(filterValue) {}

  // The row (id text and filter verdict) of the hit with this document id
  // and row key; an empty id when the current user has no such row.
  const Visible& of(uint64_t docId, const std::string& fullKey) {
    static const Visible none;
    if (fullKey.size() > table_.size() && fullKey.compare(0, table_.size(), table_) == 0 &&
        fullKey[table_.size()] == '.' && rowDocId(fullKey) == docId) {
      auto [it, fresh] = byKey_.try_emplace(fullKey);
      if (fresh) {
        std::string keyPart = fullKey.substr(table_.size() + 1);
        for (const ValueRow& row : execPointRead(ctx_, table_, keyPart)) it->second = visible(row, keyPart);
      }
      return it->second;
    }
    if (!scanned_) scan();
    auto it = byDocId_.find(docId);
    return it == byDocId_.end() ? none : it->second;
  }

 private:
  Visible visible(const ValueRow& row, const std::string& keyPart) const {
    Visible v;
    v.id = realIdFromKey(keyPart);
    if (!filterColumn_.empty()) {
      auto col = row.find(filterColumn_);
      v.passes = col != row.end() && !col->second.isNull() && valueToString(col->second) == filterValue_;
    }
    return v;
  }

  // The first row of each document id, as the table scan gives them.
  void scan() {
    scanned_ = true;
    for (const ValueRow& row : execScan(ctx_, table_)) {
      auto key = row.find("$key");
      if (key == row.end()) continue;
      std::string keyPart = valueToString(key->second);
      byDocId_.try_emplace(rowDocId(fullRowKey(table_, keyPart)), visible(row, keyPart));
    }
  }

  const ExecutionContextPtr& ctx_;
  const std::string& table_;
  const std::string& filterColumn_;
  const std::string& filterValue_;
  std::unordered_map<std::string, Visible> byKey_;
  std::unordered_map<uint64_t, Visible> byDocId_;
  bool scanned_ = false;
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

// The rows of the first `limit` hits of one ranked list, in rank order;
// `search(n)` gives the rows of the list's first n hits (at most `available`).
// With `dropUnreadable` a hit without a row the user may read is left out
// before the ranks are counted, so a hidden row moves no readable row's rank,
// and the list is searched wider until `limit` readable hits are found or it
// has no more.
template <typename Search>
std::vector<const Visible*> rankedRows(int64_t limit, int64_t available, bool dropUnreadable, const Search& search) {
  int64_t asked = std::min(limit, available);
  if (asked < 1) return {};
  for (;;) {
    std::vector<const Visible*> rows = search(asked);
    if (!dropUnreadable) return rows;
    const size_t got = rows.size();
    std::erase_if(rows, [](const Visible* v) { return v->id.empty(); });
    const auto wanted = static_cast<size_t>(limit);
    if (rows.size() >= wanted || got < static_cast<size_t>(asked) || asked >= available) {
      if (rows.size() > wanted) rows.resize(wanted);
      return rows;
    }
    asked = asked > available / 2 ? available : asked * 2;
  }
}

std::vector<HybridHit> search(const ExecutionContextPtr& ctx, const HybridQuery& q, bool filtered) {
  if (!ctx || q.k < 1) return {};
  auto vecIt = ctx->vectorIndexes.find(q.table + "." + q.vectorColumn);
  auto ftsIt = ctx->ftsIndexes.find(q.table + "." + q.textColumn);
  if (vecIt == ctx->vectorIndexes.end() || ftsIt == ctx->ftsIndexes.end()) return {};
  std::vector<float> queryVector = parseVectorString(q.queryVector);
  if (queryVector.empty()) return {};
  const std::shared_ptr<vec::HNSWIndex> vectors = vecIt->second;
  const std::shared_ptr<fts::InvertedIndex> texts = ftsIt->second;

  CallerStateHidden hidden(*ctx);
  const bool restricted = !isUnrestricted(*ctx);
  const std::string filterColumn = filtered ? q.filterColumn : std::string();
  VisibleRows rows(ctx, q.table, filterColumn, q.filterValue);
  Fusion fusion;

  // An index never yields more hits than it holds entries, so asking for
  // more than that changes nothing; the cap keeps the widened searches
  // (2k, 10k, 3k) inside 64 bits for any k.
  const auto vectorCount = static_cast<int64_t>(vectors->size());
  std::vector<const Visible*> vectorRows;
  if (filtered) {
    // The filtered search hands on ids only: the row keys of the nodes the
    // filter accepts are kept on the way.
    std::unordered_map<uint64_t, std::string> keys;
    auto accept = [&](const vec::VectorMetadata& meta) {
      if (!filterColumn.empty()) {
        auto it = meta.find(filterColumn);
        if (it == meta.end() || it->second != q.filterValue) return false;
      }
      if (auto key = meta.find("key"); key != meta.end()) keys.try_emplace(rowDocId(key->second), key->second);
      return true;
    };
    vectorRows = rankedRows(q.k, vectorCount, restricted, [&](int64_t n) {
      std::vector<const Visible*> out;
      for (const auto& hit : vectors->searchWithFilter(queryVector, n, accept, vec::DistanceMetric::dmCosine)) {
        auto key = keys.find(hit.first);
        out.push_back(&rows.of(hit.first, key == keys.end() ? std::string() : key->second));
      }
      return out;
    });
  } else {
    vectorRows = rankedRows(q.k, vectorCount, restricted, [&](int64_t n) {
      std::vector<const Visible*> out;
      for (const auto& hit : vectors->searchEx(queryVector, n, vec::DistanceMetric::dmCosine)) {
        auto key = hit.metadata.find("key");
        out.push_back(&rows.of(hit.id, key == hit.metadata.end() ? std::string() : key->second));
      }
      return out;
    });
  }
  for (size_t i = 0; i < vectorRows.size(); ++i) fusion.add(vectorRows[i]->id, int64_t(i) + 1);

  const int64_t wanted = filtered ? saturatingTimes(q.k, 3) : q.k;
  std::vector<const Visible*> textRows = rankedRows(wanted, texts->docCount(), restricted, [&](int64_t n) {
    std::vector<const Visible*> out;
    for (const auto& hit : texts->search(q.queryText, n, fts::defaultTokenizerConfig()))
      out.push_back(&rows.of(static_cast<uint64_t>(hit.docId), texts->rowKey(hit.docId)));
    return out;
  });
  for (size_t i = 0; i < textRows.size(); ++i) {
    if (textRows[i]->id.empty() || !textRows[i]->passes) continue;
    fusion.add(textRows[i]->id, int64_t(i) + 1);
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
