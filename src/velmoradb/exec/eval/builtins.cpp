/*
 * Evaluates a call to a built-in function by name and returns its result as text. The name is
 * lowered, looked up in one table built on first use and checked against guarded runs, and only
 * then does the matching entry run. Entries evaluate arguments on demand through a small call
 * record, and many answer a fixed text when arguments are missing. Sequences live in the context's
 * map, which is read and advanced under the schema lock.
 */
#include "velmoradb/exec/eval/builtins.h"

#include <functional>
#include <unordered_map>

#include "velmoradb/core/errors.h"
#include "velmoradb/protocol/float_text.h"
#include "velmoradb/exec/eval/ai_builtins.h"
#include "velmoradb/exec/eval/graph_builtins.h"
#include "velmoradb/exec/eval/guarded_run.h"
#include "velmoradb/exec/eval/json_ops.h"
#include "velmoradb/exec/eval/nl_to_sql.h"
#include "velmoradb/exec/eval/schema_prompt.h"
#include "velmoradb/exec/eval/search_ops.h"
#include "velmoradb/exec/eval/time_id_builtins.h"
#include "velmoradb/exec/eval/eval_extensions.h"
#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/eval/eval_text.h"
#include "velmoradb/exec/operators/hybrid_search.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/query/lexer.h"

namespace velmora {

namespace {

const std::string kNull(kNullText);

// One call being evaluated: its arguments are evaluated on demand.
struct Call {
  // References, not copies: a Call is valid only while the expression, context and row given to
  // evalBuiltinCall are.
  const IRExpr& e;
  const ExecutionContextPtr& ctx;
  const EvalRow& row;
  std::string lowered;

  size_t argc() const { return e.irFuncArgs.size(); }
  // No bounds check, so callers test argc first. Nothing is cached: a second arg(0) would evaluate
  // the expression again, and a nested nextval would advance twice, so entries keep the text in a
  // local.
  std::string arg(size_t i) const { return evalTextExpr(e.irFuncArgs[i].get(), ctx, row); }
};

using Builtin = std::function<std::string(const Call&)>;

// hybrid_search(table, vector column, text column, query text, query vector,
// k [, filter column, filter value]): the positional arguments evaluated to
// text, only as many as the call needs. A k that is not an integer, or whose
// evaluation raises a value or key error, is 10.
HybridQuery hybridQuery(const Call& c, bool filtered) {
  // Needs at least six arguments, or eight when filtered; the table entries check this. The braces
  // fix the evaluation order as left to right.
  HybridQuery q{c.arg(0), c.arg(1), c.arg(2), c.arg(3), c.arg(4), 10, "", ""};
  q.k = integerArg(c.e, 5, c.ctx, c.row, 10);
  if (filtered) {
    q.filterColumn = c.arg(6);
    q.filterValue = c.arg(7);
  }
  return q;
}

// Serves all five distance names; the lowered name passed on tells vectorFunction which one was
// called. Separate locals make the first argument evaluate before the second, an order that
// function arguments would not guarantee.
std::string distance(const Call& c) {
  if (c.argc() < 2) return kNull;
  std::string a = c.arg(0);
  std::string b = c.arg(1);
  return vectorFunction(c.lowered, a, b);
}

// A machine number that is absent or not an integer becomes 0. Unlike integerArg, an error raised
// while evaluating the argument reaches the caller.
std::string snowflake(const Call& c) {
  int64_t machine = 0;
  if (c.argc() >= 1 && !parseIntegerText(c.arg(0), machine)) machine = 0;
  return std::to_string(newSnowflakeId(machine));
}

// An array literal's JSON text: numbers in float text, NULL as null, text
// as JSON strings, booleans of literals as true / false.
std::string arrayText(const Call& c) {
  std::string out = "[";
  for (size_t i = 0; i < c.argc(); ++i) {
    if (i) out += ',';
    const IRExpr* el = c.e.irFuncArgs[i].get();
    std::string text = c.arg(i);
    double d;
    // Tested before the element's kind, so any element whose text equals the NULL text becomes
    // null.
    if (text == kNull) {
      out += "null";
    } else if (el && el->kind == IRExprKind::irekLiteral && el->literal.kind == ValueKind::vkBool) {
      // Written without quotes, as JSON needs; only a literal still carries its kind here, so
      // other elements are judged by their text.
      out += text;
    } else if (el && el->kind == IRExprKind::irekLiteral && el->literal.kind == ValueKind::vkString) {
      // Must precede the number test: the literal '12' stays the JSON string "12", while a column
      // whose text is 12 becomes a number.
      out += compactJson(OrderedJson(text));
    } else if (parseNumberText(text, d)) {
      out += formatFloat64(d);
    } else {
      out += compactJson(OrderedJson(text));
    }
  }
  out += ']';
  return out;
}

const std::unordered_map<std::string, Builtin>& builtins() {
  // Initialized once, even with concurrent first calls, and only read afterwards. Keys must be in
  // lowered form, because the lookup uses the lowered name.
  static const std::unordered_map<std::string, Builtin> table = [] {
    std::unordered_map<std::string, Builtin> t;
    for (const char* name : {"cosine_distance", "euclidean_distance", "l2_distance", "inner_product", "l1_distance"})
      t[name] = distance;
    for (const char* name : {"vector_dims", "vector_dimension"})
      t[name] = [](const Call& c) { return c.argc() < 1 ? kNull : vectorDims(c.arg(0)); };
    t["json_has_key"] = [](const Call& c) -> std::string {
      if (c.argc() < 2) return "false";
      std::string doc = c.arg(0);
      std::string key = c.arg(1);
      return jsonHasKey(doc, key);
    };
    t["current_setting"] = [](const Call& c) -> std::string {
      if (c.argc() < 1) return "";
      std::string name = c.arg(0);
      if (!c.ctx) return "";
      auto it = c.ctx->settings.find(name);
      return it == c.ctx->settings.end() ? "" : it->second;
    };
    t["current_user"] = [](const Call& c) { return c.ctx ? c.ctx->currentUser : std::string(); };
    t["current_role"] = [](const Call& c) { return c.ctx ? c.ctx->currentRole : std::string(); };
    t["datetime"] = [](const Call& c) {
      if (c.argc() < 1) return localDateTimeNow();
      // Lowered so that 'NOW' matches too; other text is returned in that lowered form without
      // being read as a date.
      std::string v = lowerUnicode(c.arg(0));
      return v == "now" ? localDateTimeNow() : v;
    };
    t["now"] = [](const Call&) { return localDateTimeNow(); };
    // Both names receive their own copy of the same function.
    t["gen_random_uuid"] = t["uuid"] = [](const Call&) { return newUuidText(); };
    t["snowflake_id"] = snowflake;
    t["strftime"] = [](const Call& c) -> std::string {
      if (c.argc() < 2) return "";
      std::string format = c.arg(0);
      std::string text = c.arg(1);
      return strftimeText(format, text);
    };
    t["nextval"] = [](const Call& c) -> std::string {
      if (c.argc() < 1 || !c.ctx) return "0";
      return sequenceNext(c.ctx, c.arg(0));
    };
    t["currval"] = [](const Call& c) -> std::string {
      if (c.argc() < 1 || !c.ctx) return "0";
      return sequenceCurrent(c.ctx, c.arg(0));
    };
    t[kArrayCallName] = arrayText;
    t["hybrid_search"] = [](const Call& c) -> std::string {
      return c.argc() < 6 ? "[]" : hybridHitsJson(doHybridSearch(c.ctx, hybridQuery(c, false)));
    };
    t["hybrid_search_ids"] = [](const Call& c) -> std::string {
      return c.argc() < 6 ? "" : hybridHitIds(doHybridSearch(c.ctx, hybridQuery(c, false)));
    };
    t["hybrid_search_filtered"] = [](const Call& c) -> std::string {
      return c.argc() < 8 ? "[]" : hybridHitsJsonScoreText(doHybridSearchFiltered(c.ctx, hybridQuery(c, true)));
    };
    // The entries from here on receive the unevaluated call and handle its arguments themselves.
    t["rerank"] = [](const Call& c) { return evalRerank(c.e, c.ctx, c.row); };
    t["chunk"] = [](const Call& c) { return evalChunk(c.e, c.ctx, c.row); };
    t["embed_text"] = [](const Call& c) { return evalEmbedText(c.e, c.ctx, c.row); };
    t["nl_to_sql"] = [](const Call& c) { return evalNlToSql(c.e, c.ctx, c.row); };
    t["schema_prompt"] = [](const Call& c) { return evalSchemaPrompt(c.e, c.ctx, c.row); };
    t["similarity_nodes"] = [](const Call& c) { return similarityNodesBuiltin(c.e, c.ctx, c.row); };
    t["node2vec_embed"] = [](const Call& c) { return node2vecEmbedBuiltin(c.e, c.ctx, c.row); };
    t["cypher"] = [](const Call& c) { return cypherBuiltin(c.e, c.ctx, c.row); };
    return t;
  }();
  return table;
}

}  // namespace

std::string evalBuiltinCall(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  Call call{e, ctx, row, lowerUnicode(e.irFunc)};
  const auto& table = builtins();
  auto it = table.find(call.lowered);
  // The error shows the name as the caller spelled it, not the lowered form.
  if (it == table.end()) throw ValueError("Unknown function: " + e.irFunc);
  // Runs before the entry, so a refused call evaluates none of its arguments.
  refuseGuardedBuiltin(ctx, call.lowered);
  return it->second(call);
}

std::string sequenceNext(const ExecutionContextPtr& ctx, const std::string& name) {
  if (!ctx) return "0";
  // The schema lock is re-entrant, so a schema statement that evaluates
  // nextval (through a policy, say) does not wait on itself.
  refuseWhenGuarded(ctx, "nextval");
  std::lock_guard<std::recursive_mutex> guard(*ctx->schemaLock);
  // A new name starts at 0, so its first nextval gives 1.
  int64_t& value = ctx->sequences[name];
  // Checked before the increment, since signed overflow is undefined; the stored value stays
  // unchanged.
  if (value == INT64_MAX) throw ValueError("Sequence '" + name + "' has reached its largest value " + std::to_string(value));
  return std::to_string(++value);
}

// Gives the last number handed out, or "0" for a sequence not yet advanced. It uses find rather
// than operator[], so reading does not create an entry.
std::string sequenceCurrent(const ExecutionContextPtr& ctx, const std::string& name) {
  if (!ctx) return "0";
  std::lock_guard<std::recursive_mutex> guard(*ctx->schemaLock);
  auto it = ctx->sequences.find(name);
  return it == ctx->sequences.end() ? "0" : std::to_string(it->second);
}

}  // namespace velmora
