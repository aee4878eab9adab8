// rerank, chunk and embed_text.
#include "velmoradb/exec/eval/ai_builtins.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "velmoradb/ai/chunk.h"
#include "velmoradb/ai/embed.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/exec/eval/guarded_run.h"
#include "velmoradb/exec/eval/json_ops.h"
#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/eval/eval_text.h"

namespace velmora {

namespace {

constexpr int64_t kDefaultChunkSize = 1024;
constexpr int64_t kDefaultOverlap = 128;
constexpr int64_t kMinChunkSize = 64;

// The base score of one candidate: its "score" member when that is a JSON
// string passing the number test; 0 otherwise. NaN counts as 0 too, so the
// scores stay totally ordered and the sort is well defined.
double candidateScore(const OrderedJson& candidate) {
  if (!candidate.is_object()) return 0.0;
  auto it = candidate.find("score");
  if (it == candidate.end() || !it->is_string()) return 0.0;
  double score = 0.0;
  if (!parseNumberText(it->get_ref<const std::string&>(), score) || std::isnan(score)) return 0.0;
  return score;
}

}  // namespace

std::string callArgText(const IRExpr& call, size_t i, const ExecutionContextPtr& ctx, const EvalRow& row) {
  return evalTextExpr(call.irFuncArgs[i].get(), ctx, row);
}

int64_t integerArg(const IRExpr& call, size_t i, const ExecutionContextPtr& ctx, const EvalRow& row,
                   int64_t fallback) {
  if (call.irFuncArgs.size() <= i) return fallback;
  int64_t value = fallback;
  try {
    if (!parseIntegerText(callArgText(call, i, ctx, row), value)) return fallback;
  } catch (const ValueError&) {
    return fallback;
  } catch (const KeyError&) {
    return fallback;
  }
  return value;
}

std::string evalRerank(const IRExpr& call, const ExecutionContextPtr& ctx, const EvalRow& row) {
  if (call.irFuncArgs.size() < 2) return "[]";
  callArgText(call, 0, ctx, row);  // the query: evaluated, not used for the order
  std::string candidates = callArgText(call, 1, ctx, row);
  OrderedJson parsed = OrderedJson::parse(candidates, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_array()) return candidates;
  std::vector<std::pair<double, size_t>> order;
  order.reserve(parsed.size());
  for (size_t i = 0; i < parsed.size(); ++i) order.emplace_back(candidateScore(parsed[i]), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  OrderedJson sorted = OrderedJson::array();
  for (const auto& [score, i] : order) sorted.push_back(std::move(parsed[i]));
  return compactJson(sorted);
}

std::string evalChunk(const IRExpr& call, const ExecutionContextPtr& ctx, const EvalRow& row) {
  if (call.irFuncArgs.empty()) return "[]";
  std::string text = callArgText(call, 0, ctx, row);
  ai::ChunkConfig config;
  config.chunkSize = integerArg(call, 1, ctx, row, kDefaultChunkSize);
  config.overlap = integerArg(call, 2, ctx, row, kDefaultOverlap);
  // The chunker moves on by size - overlap bytes; these bounds keep that
  // step between 1 and size, so no argument can stall it.
  if (config.chunkSize <= 0) config.chunkSize = kDefaultChunkSize;
  config.overlap = std::clamp<int64_t>(config.overlap, 0, config.chunkSize - 1);
  config.strategy = ai::ChunkStrategy::csRecursive;
  config.minChunkSize = kMinChunkSize;
  OrderedJson pieces = OrderedJson::array();
  int64_t index = 0;
  for (std::string& piece : ai::chunk(text, config)) {
    const auto size = static_cast<int64_t>(piece.size());
    OrderedJson item;
    item["index"] = index++;
    item["text"] = std::move(piece);
    item["size"] = size;
    pieces.push_back(std::move(item));
  }
  return compactJson(pieces);
}

std::string evalEmbedText(const IRExpr& call, const ExecutionContextPtr& ctx, const EvalRow& row) {
  if (call.irFuncArgs.empty()) return "[]";
  std::string text = callArgText(call, 0, ctx, row);
  if (!ctx || !ctx->embedder || !ctx->embedder->enabled) return "[]";
  refuseWhenGuarded(ctx, "embed_text");
  std::vector<float> vector = ai::embed(ctx->embedder, text);
  return vector.empty() ? "[]" : ai::vectorToJson(vector);
}

}  // namespace velmora
