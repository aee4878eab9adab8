// nl_to_sql: schema text, prompts, the parse test and the guarded check.
#include "velmoradb/exec/eval/nl_to_sql.h"

#include <optional>

#include "velmoradb/ai/chunk.h"
#include "velmoradb/ai/llm.h"
#include "velmoradb/exec/eval/ai_builtins.h"
#include "velmoradb/exec/eval/guarded_run.h"
#include "velmoradb/exec/catalog/grants.h"
#include "velmoradb/query/lexer.h"
#include "velmoradb/query/parser.h"

namespace velmora {

namespace {

// substr clamps the length, so a text shorter than the prefix compares unequal instead of
// throwing.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The head of every prompt: the schema and the question.
std::string promptHead(const std::string& schema, const std::string& question) {
  return "Schema:\n" + schema + "\nQuestion: " + question;
}

// One request; the statement cut out of its answer (empty on any failure).
std::string ask(const ExecutionContextPtr& ctx, const std::string& prompt) {
  refuseWhenGuarded(ctx, "nl_to_sql");
  return ai::extractSQL(ai::generate(ctx->llm, prompt, kNlToSqlSystemPrompt));
}

// The text that checks a reading candidate without computing its rows.
std::string checkText(const std::string& candidate, const std::string& normalised) {
  // The wrapper keeps the candidate's own spelling; the normalised copy only picks the branch.
  // "Select a From t" becomes "SELECT * FROM (Select a From t) LIMIT 0".
  if (startsWith(normalised, "select")) return "SELECT * FROM (" + candidate + ") LIMIT 0";
  if (startsWith(normalised, "with")) return "WITH _cte_ AS (" + candidate + ") SELECT 1 LIMIT 0";
  return candidate;  // EXPLAIN runs nothing itself
}

// False means that parse gave no list or an empty one. Exceptions from tokenize or parse are not
// caught here and leave evalNlToSql too.
bool parsesToStatement(const std::string& text) {
  NodePtr list = parse(tokenize(text));
  return list && !list->stmts().empty();
}

}  // namespace

std::optional<std::string> nlSchemaText(const ExecutionContext& ctx, const std::string& table) {
  if (table.empty()) {
    std::string text = "Available tables:\n";
    for (const auto& [name, def] : ctx.tables)
      if (holdsSomePrivilege(ctx, name)) text += "  - " + name + "\n";
    return text;
  }
  auto found = ctx.tables.find(table);
  // A missing table and one without privileges give the same empty result, so the caller's message
  // does not reveal which tables exist.
  if (found == ctx.tables.end() || !holdsSomePrivilege(ctx, table)) return std::nullopt;
  std::string text = "Table: " + table + "\nColumns:\n";
  for (const ColumnDef& c : found->second.columns) {
    text += "  - " + c.name + " " + c.type;
    if (c.isPrimaryKey) text += " PRIMARY KEY";
    if (c.notNull) text += " NOT NULL";
    // A column can read "  - cust_id int NOT NULL REFERENCES cust(id)"; each part after the type
    // appears only when the catalog holds it.
    if (!c.refTable.empty()) text += " REFERENCES " + c.refTable + "(" + c.refColumn + ")";
    text += "\n";
  }
  return text;
}

std::string evalNlToSql(const IRExpr& call, const ExecutionContextPtr& ctx, const EvalRow& row) {
  if (call.irFuncArgs.empty()) return "";
  std::string question = callArgText(call, 0, ctx, row);
  // Without a second argument the name stays empty, which makes nlSchemaText list the tables
  // instead of describing one.
  std::string table = call.irFuncArgs.size() >= 2 ? callArgText(call, 1, ctx, row) : std::string();
  if (!ctx || !ctx->llm || !ctx->llm->enabled) return "";
  std::optional<std::string> schema = nlSchemaText(*ctx, table);
  if (!schema) return "Table '" + table + "' not found";
  const std::string head = promptHead(*schema, question);

  std::string candidate = ask(ctx, head + "\n\nSQL:");
  if (candidate.empty()) return "";
  const std::string normalised = lowerUnicode(ai::trimSpace(candidate));
  // These are prefix tests on trimmed, lower-cased text, so " SELECT 1" counts as reading, while a
  // statement opening with a parenthesis takes the parse-only branch.
  const bool reading =
      startsWith(normalised, "select") || startsWith(normalised, "explain") || startsWith(normalised, "with");

  if (!reading) {
    // A writing statement is parsed only, never run.
    if (parsesToStatement(candidate)) return candidate;
    // This second answer is returned as it comes, without another parse, and is empty when the
    // request fails.
    return ask(ctx, head + "\n\nPrevious SQL: " + candidate + "\n\nError: Syntax error. Generate corrected SQL:");
  }

  NodePtr check = parse(tokenize(checkText(candidate, normalised)));
  if (!check || check->stmts().empty()) return candidate;
  ExecResult result = runGuarded(ctx, check);
  if (result.success) return candidate;
  // The failed check's own message goes into the prompt, so the model sees the reason. The new
  // answer is not checked again, which keeps a call to two requests at most.
  std::string retry = ask(ctx, head + "\n\nPrevious SQL: " + candidate + "\n\nError: " + result.message +
                                   "\n\nGenerate corrected SQL:");
  // An empty retry falls back to the first candidate, even though its check failed.
  return retry.empty() ? candidate : retry;
}

}  // namespace velmora
