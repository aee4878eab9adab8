// similarity_nodes, node2vec_embed and cypher.
#include "velmoradb/exec/eval/graph_builtins.h"

#include <cmath>
#include <string_view>

#include "velmoradb/ai/embed.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/exec/caller_state.h"
#include "velmoradb/exec/eval/prepared_state.h"
#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/eval/eval_text.h"
#include "velmoradb/exec/execute.h"
#include "velmoradb/exec/operators/graph_view.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/graph/cypher.h"
#include "velmoradb/graph/embedding.h"
#include "velmoradb/graph/similarity.h"
#include "velmoradb/protocol/float_text.h"
#include "velmoradb/query/lexer.h"
#include "velmoradb/query/parser.h"

namespace velmora {

namespace {

// Does not check the index, so the caller must have made sure that argument i exists; the
// built-ins below test irFuncArgs first.
std::string arg(const IRExpr& e, size_t i, const ExecutionContextPtr& ctx, const EvalRow& row) {
  return evalTextExpr(e.irFuncArgs[i].get(), ctx, row);
}

// Non-finite floats have no JSON number: they are written as strings.
OrderedJson floatJson(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  return d;
}

// The readable graph of one call, kept for the statement run: a per-row call
// builds a restricted user's view once, not once per row. It is built anew
// when the name, the user or the graph's size changed since.
struct GraphOfCall {
  std::string name;
  std::string user;
  std::shared_ptr<graph::Graph> source;
  size_t nodes = 0;
  size_t edges = 0;
  std::shared_ptr<graph::Graph> readable;
};

// Null stands for an unknown graph. A user who reads whole graphs gets the shared graph itself,
// with no view built and no run state kept; for other users the view kept under this call node is
// reused while its name, user, source and counts still match.
std::shared_ptr<graph::Graph> graphOfCall(const IRExpr& e, const ExecutionContextPtr& ctx, const std::string& name) {
  std::shared_ptr<graph::Graph> source = ctx->graphs.get(name);
  if (!source) return nullptr;
  if (readsWholeGraphs(*ctx)) return source;
  size_t nodes, edges;
  {
    // Both counts are read under one hold of the lock, so they describe the same moment. The lock
    // is released before the view is built.
    std::lock_guard<std::mutex> hold(source->lock());
    nodes = source->nodeCountUnlocked();
    edges = source->edgeCountUnlocked();
  }
  if (GraphOfCall* kept = currentRunState<GraphOfCall>(e, ctx)) {
    // The source pointer is compared as well, so a graph recreated under the same name with equal
    // counts does not pass for the old one. The kept shared_ptr holds the old graph alive, so its
    // address cannot be reused meanwhile.
    if (kept->name == name && kept->user == ctx->currentUser && kept->source == source &&
        kept->nodes == nodes && kept->edges == edges)
      return kept->readable;
  }
  // The counts were taken before the view is built. If the graph grows in between, the state
  // carries the smaller counts and the next call builds the view again.
  GraphOfCall made{name, ctx->currentUser, source, nodes, edges, readableGraph(ctx, name)};
  return keepRunState(e, ctx, std::move(made)).readable;
}

// A prefix test that skips leading blanks and ignores ASCII case: "  MaTch (n)" passes with i = 2,
// while text that opens with a comment does not. It does not look past the five letters, so
// "matches" passes too; the parsed statement is checked separately in cypherBuiltin.
bool beginsWithMatch(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  static constexpr std::string_view kMatch = "match";
  // The loop above stops at text.size() at the latest, so this unsigned subtraction cannot wrap;
  // empty or blank text leaves 0 and fails here.
  if (text.size() - i < kMatch.size()) return false;
  for (size_t k = 0; k < kMatch.size(); ++k) {
    char c = text[i + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kMatch[k]) return false;
  }
  return true;
}

// Answered at two points of cypherBuiltin: for text that does not begin with MATCH, and for a
// rewrite that does not parse to exactly one SELECT.
const char* const kOnlyMatch = "Error: cypher runs only MATCH queries";

}  // namespace

OrderedJson valueToJson(const Value& v) {
  switch (v.kind()) {
    case ValueKind::vkNull: return nullptr;
    case ValueKind::vkBool: return v.boolVal();
    case ValueKind::vkInt8: return v.int8Val();
    case ValueKind::vkInt16: return v.int16Val();
    case ValueKind::vkInt32: return v.int32Val();
    case ValueKind::vkInt64: return v.int64Val();
    // A single-precision number keeps its own shortest digits (0.1, not
    // 0.10000000149011612).
    case ValueKind::vkFloat32:
      // The float's shortest text is read back as a double, so the JSON number prints those digits
      // and not the widened binary value. Non-finite values must not take this road, since they
      // have to become strings.
      return std::isfinite(v.float32Val()) ? OrderedJson(std::stod(formatFloat32(v.float32Val())))
                                           : floatJson(v.float32Val());
    case ValueKind::vkFloat64: return floatJson(v.float64Val());
    case ValueKind::vkString: return v.strVal();
    case ValueKind::vkJson: {
      // With exceptions turned off, malformed text gives a discarded value and does not throw, so
      // one bad cell becomes a plain string and the rest of the answer survives.
      OrderedJson doc = OrderedJson::parse(v.jsonVal(), nullptr, false);
      return doc.is_discarded() ? OrderedJson(v.jsonVal()) : doc;
    }
    case ValueKind::vkArray: {
      OrderedJson out = OrderedJson::array();
      for (const Value& el : v.arrayVal()) out.push_back(valueToJson(el));
      return out;
    }
    case ValueKind::vkObject: {
      OrderedJson out = OrderedJson::object();
      // When a name occurs twice, the first member wins; assigning without the check would let the
      // last one overwrite it.
      for (const auto& [name, member] : v.objVal())
        if (!out.contains(name)) out[name] = valueToJson(member);
      return out;
    }
    case ValueKind::vkVector: {
      OrderedJson out = OrderedJson::array();
      // Each component goes through the vkFloat32 case, so it gets the same short digits and the
      // same strings for non-finite values as a single float cell.
      for (float f : v.vecVal()) out.push_back(valueToJson(Value::ofFloat32(f)));
      return out;
    }
    default: return valueToString(v);
  }
}

std::string similarityNodesBuiltin(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  if (e.irFuncArgs.empty()) return "[]";
  const std::string name = arg(e, 0, ctx, row);
  // Both arguments are evaluated before the context and the graph are looked at, so an error in
  // the measure expression surfaces even when the graph is unknown.
  const std::string measure = e.irFuncArgs.size() > 1 ? lowerUnicode(arg(e, 1, ctx, row)) : "jaccard";
  if (!ctx) return "[]";
  std::shared_ptr<graph::Graph> g = graphOfCall(e, ctx, name);
  if (!g) return "[]";
  OrderedJson out = OrderedJson::array();
  for (const auto& pair : graph::similarityNodes(*g, graph::similarityMetricFromName(measure))) {
    OrderedJson item = OrderedJson::object();
    // Ids are written as JSON numbers here, whereas node2vecEmbedBuiltin writes them as text
    // because they are member names there.
    item["node_a"] = graph::toU64(pair.first);
    item["node_b"] = graph::toU64(pair.second);
    item["similarity"] = floatJson(pair.score);
    out.push_back(std::move(item));
  }
  return compactJson(out);
}

std::string node2vecEmbedBuiltin(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  if (e.irFuncArgs.empty()) return "[]";
  const std::string name = arg(e, 0, ctx, row);
  int64_t dims = graph::kDefaultEmbeddingDims;
  // The default is assigned again on failure, so the result does not depend on what a failed parse
  // leaves in dims.
  if (e.irFuncArgs.size() > 1 && !parseIntegerText(arg(e, 1, ctx, row), dims)) dims = graph::kDefaultEmbeddingDims;
  if (!ctx) return "[]";
  std::shared_ptr<graph::Graph> g = graphOfCall(e, ctx, name);
  if (!g) return "[]";
  // A negative count is a mistake in the call, not a request for empty
  // vectors.
  if (dims < 0) throw ValueError("Embedding dimension must not be negative: " + std::to_string(dims));
  OrderedJson out = OrderedJson::object();
  // Only the dimension count comes from the call; the walk length and the number of walks are
  // fixed constants.
  for (const auto& [id, vec] : graph::node2vec(*g, dims, graph::kEmbedWalkLength, graph::kEmbedNumWalks))
    out[graph::toString(id)] = ai::vectorToJson(vec);
  return compactJson(out);
}

// The text passes through the prefix check, the rewrite, the parse and the check for a single
// SELECT before anything runs. The order matters: each stage narrows what can reach executeQuery.
std::string cypherBuiltin(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  if (e.irFuncArgs.empty()) return "[]";
  const std::string query = arg(e, 0, ctx, row);
  if (!ctx) return "[]";
  // Only the rewrite of a MATCH query runs: text that passes the rewriter
  // unchanged could be any statement, and a query text may come from data.
  if (!beginsWithMatch(query)) return kOnlyMatch;
  const std::string sql = graph::cypherToSql(query);
  if (sql.empty()) return "[]";
  NodePtr stmts = parse(tokenize(sql));
  if (!stmts || stmts->stmts().empty() || !stmts->stmts().front()) return "[]";
  // This tests the parsed tree and not the text, so a second statement or a statement of another
  // kind that came out of the rewrite is refused before it runs. A set operation is refused too,
  // as its kind is not nkSelect.
  if (stmts->stmts().size() != 1 || stmts->stmts().front()->kind != NodeKind::nkSelect) return kOnlyMatch;
  ExecResult result;
  {
    // The inner block limits this scope to the run itself; it has ended by the time the result is
    // read and turned into JSON.
    CallerStateHidden scope(*ctx);
    result = executeQuery(ctx, stmts);
  }
  if (!result.success) return "Error: " + result.message;
  OrderedJson out = OrderedJson::array();
  for (const ValueRow& r : result.rows) {
    OrderedJson item = OrderedJson::object();
    for (const std::string& column : result.columns) {
      // Cells are found by column name, so a repeated name would only fetch the same cell again.
      // Columns a, b, a give an object with a and b, in that order.
      if (item.contains(column)) continue;
      auto cell = r.find(column);
      // A row that lacks the column still gets the member, as null, so every object carries the
      // full set of result columns.
      item[column] = cell == r.end() ? OrderedJson(nullptr) : valueToJson(cell->second);
    }
    out.push_back(std::move(item));
  }
  return compactJson(out);
}

}  // namespace velmora
