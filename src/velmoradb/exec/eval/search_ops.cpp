#include "velmoradb/exec/eval/search_ops.h"

#include <unordered_set>

#include "velmoradb/protocol/float_text.h"
#include "velmoradb/exec/eval/prepared_state.h"
#include "velmoradb/exec/eval_text.h"
#include "velmoradb/exec/row_format.h"
#include "velmoradb/exec/row_values.h"
#include "velmoradb/exec/vector_text.h"
#include "velmoradb/query/lexer.h"
#include "velmoradb/vector/distance.h"

namespace velmora {

namespace {

const std::string kNull(kNullText);

// The full-text index a column reference names: "<qualifier>.<column>" when
// the catalog has it, else the first index over a column of that name.
const std::pair<const std::string, std::shared_ptr<fts::InvertedIndex>>* indexFor(const IRExpr& col,
                                                                                  const ExecutionContext& ctx) {
  if (col.kind != IRExprKind::irekField || col.fieldPath.empty()) return nullptr;
  const std::string& column = col.fieldPath.back();
  if (col.fieldPath.size() >= 2) {
    auto it = ctx.ftsIndexes.find(col.fieldPath[col.fieldPath.size() - 2] + "." + column);
    if (it != ctx.ftsIndexes.end()) return &*it;
  }
  const std::string suffix = "." + column;
  for (const auto& entry : ctx.ftsIndexes) {
    const std::string& name = entry.first;
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return &entry;
    }
  }
  return nullptr;
}

// The documents one index finds for one query, for the current run.
struct HitSet {
  std::string index;
  std::string query;
  std::unordered_set<int64_t> docs;
};

bool wordsOccur(const std::string& text, const std::string& query) {
  const std::string hay = lowerUnicode(text);
  const std::string q = lowerUnicode(query);
  size_t i = 0;
  while (i < q.size()) {
    size_t j = q.find_first_of(" \t\n\v\f\r", i);
    if (j == std::string::npos) j = q.size();
    if (j > i && hay.find(std::string_view(q).substr(i, j - i)) == std::string::npos) return false;
    i = j + 1;
  }
  return true;
}

// A vector text read once per node while the text stays the same.
struct VectorCache {
  std::string text;
  bool filled = false;
  std::vector<float> vec;
};

}  // namespace

std::string evalFtsMatch(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  std::string left = evalTextExpr(e.binLeft.get(), ctx, row);
  std::string query = evalTextExpr(e.binRight.get(), ctx, row);
  if (query == kNull) return kNull;
  const auto* entry = ctx && e.binLeft ? indexFor(*e.binLeft, *ctx) : nullptr;
  if (!entry) {
    if (left == kNull) return kNull;
    return wordsOccur(left, query) ? "true" : "false";
  }
  HitSet* hits = currentRunState<HitSet>(e, ctx);
  if (!hits || hits->index != entry->first || hits->query != query) {
    HitSet fresh;
    fresh.index = entry->first;
    fresh.query = query;
    for (const auto& hit : entry->second->search(query, INT64_MAX)) fresh.docs.insert(hit.docId);
    hits = &keepRunState(e, ctx, std::move(fresh));
  }
  std::string key;
  row.find("$key", key);
  const std::string table = entry->first.substr(0, entry->first.rfind('.'));
  const auto id = static_cast<int64_t>(rowDocId(table + "." + key));
  return hits->docs.count(id) ? "true" : "false";
}

std::string evalVectorDistance(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  std::string left = evalTextExpr(e.binLeft.get(), ctx, row);
  std::string right = evalTextExpr(e.binRight.get(), ctx, row);
  auto& cache = nodeState<VectorCache>(e);
  if (!cache.filled || cache.text != right) {
    cache.text = right;
    cache.vec = right == kNull ? std::vector<float>{} : parseVectorString(right);
    cache.filled = true;
  }
  if (left == kNull || cache.vec.empty()) return kNull;
  std::vector<float> a = parseVectorString(left);
  if (a.empty()) return kNull;
  return formatFloat64(vec::euclideanDistance(a, cache.vec));
}

std::string vectorFunction(std::string_view name, const std::string& a, const std::string& b) {
  if (a == kNull || b == kNull) return kNull;
  std::vector<float> x = parseVectorString(a);
  std::vector<float> y = parseVectorString(b);
  if (x.empty() || y.empty()) return kNull;
  double d;
  if (name == "cosine_distance") {
    d = vec::cosineDistance(x, y);
  } else if (name == "inner_product") {
    d = -vec::dotProduct(x, y);
  } else if (name == "l1_distance") {
    d = vec::manhattanDistance(x, y);
  } else {
    d = vec::euclideanDistance(x, y);
  }
  return formatFloat64(d);
}

std::string vectorDims(const std::string& text) {
  if (text == kNull) return kNull;
  return std::to_string(parseVectorString(text).size());
}

}  // namespace velmora
