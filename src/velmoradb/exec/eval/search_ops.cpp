#include "velmoradb/exec/eval/search_ops.h"

#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "velmoradb/protocol/float_text.h"
#include "velmoradb/exec/eval/prepared_state.h"
#include "velmoradb/exec/eval/eval_text.h"
#include "velmoradb/exec/catalog/fts_index_shape.h"
#include "velmoradb/exec/rows/row_format.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/rows/vector_text.h"
#include "velmoradb/fts/term_match.h"
#include "velmoradb/query/lexer.h"
#include "velmoradb/vector/distance.h"

namespace velmora {

namespace {

const std::string kNull(kNullText);

// The full-text index that serves a column reference, with the table it
// indexes: the index of the reference's qualifier when one covers the
// column, else the first index over a column of that name.
struct FtsIndexChoice {
  std::shared_ptr<fts::InvertedIndex> index;
  std::string table;
};

FtsIndexChoice indexFor(const IRExpr& col, const ExecutionContext& ctx) {
  if (col.kind != IRExprKind::irekField || col.fieldPath.empty()) return {};
  const std::string& column = col.fieldPath.back();
  const std::string* qualifier =
      col.fieldPath.size() >= 2 ? &col.fieldPath[col.fieldPath.size() - 2] : nullptr;
  // The indexes that cover the column, those of the qualifier's table first,
  // each taken in key order; only the one used is filled, and one whose fill
  // failed is passed over as if it were absent.
  std::vector<std::pair<std::string, std::string>> ofQualifier, others;  // key, table
  for (const auto& [key, index] : ctx.ftsIndexes.asIs()) {
    if (!index) continue;
    FtsIndexShape shape = ftsIndexShape(ctx, key);
    bool covers = false;
    for (const auto& c : shape.columns) covers = covers || sameColumnName(c, column);
    if (!covers) continue;
    auto& list = qualifier && shape.table == *qualifier ? ofQualifier : others;
    list.emplace_back(key, std::move(shape.table));
  }
  for (const auto* list : {&ofQualifier, &others}) {
    for (const auto& [key, table] : *list) {
      auto it = ctx.ftsIndexes.find(key);
      if (it != ctx.ftsIndexes.end()) return {it->second, table};
    }
  }
  return {};
}

// What one match node knows about its query for the current run: the
// query's terms, the index that serves its column and the documents holding
// every term, as of the index's version when they were gathered.
struct FtsQuery {
  std::string query;
  std::vector<std::string> terms;
  FtsIndexChoice choice;
  uint64_t version = 0;
  std::unordered_set<int64_t> docs;
};

FtsQuery prepareQuery(const IRExpr& e, const ExecutionContextPtr& ctx, const std::string& query) {
  FtsQuery q;
  q.query = query;
  q.terms = fts::queryTerms(query);
  if (ctx && e.binLeft && !q.terms.empty()) q.choice = indexFor(*e.binLeft, *ctx);
  if (q.choice.index) {
    q.version = q.choice.index->version();
    q.docs = q.choice.index->docsWithAllTerms(q.terms);
  }
  return q;
}

// The index's answer for this row, when it has one: the row's own text must
// be what the index holds for the row's document, so that a row of another
// table or an index that has changed since is never taken for it.
std::optional<bool> indexAnswer(const FtsQuery& q, const std::string& text, const EvalRow& row) {
  if (!q.choice.index) return std::nullopt;
  std::string key;
  if (!row.find("$key", key) || q.choice.index->version() != q.version) return std::nullopt;
  const auto id = static_cast<int64_t>(rowDocId(q.choice.table + "." + key));
  switch (q.choice.index->heldText(id, text)) {
    case fts::TextHeld::thAlone:
      return q.docs.count(id) > 0;
    // One column of several: a document without every term has no column
    // with every term; one with them may have them spread over its columns.
    case fts::TextHeld::thAmong:
      if (!q.docs.count(id)) return false;
      return std::nullopt;
    case fts::TextHeld::thNone:
      return std::nullopt;
  }
  return std::nullopt;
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
  if (query == kNull || left == kNull) return kNull;
  FtsQuery* q = currentRunState<FtsQuery>(e, ctx);
  FtsQuery local;
  if (!q || q->query != query) {
    if (ctx) {
      q = &keepRunState(e, ctx, prepareQuery(e, ctx, query));
    } else {
      local = prepareQuery(e, ctx, query);
      q = &local;
    }
  }
  if (q->terms.empty()) return "false";
  std::optional<bool> answer = indexAnswer(*q, left, row);
  if (!answer) answer = fts::holdsAllTerms(left, q->terms);
  return *answer ? "true" : "false";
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
