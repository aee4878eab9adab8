// nl_to_sql: turns a question into one statement through the text-generation
// endpoint, describing the catalog to it, checking the answer and asking once
// more when the check fails. The statement is answered as text, never run for
// its effect.
#pragma once

#include <optional>
#include <string>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/eval/eval_row.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// The fixed system prompt sent with every request.
inline constexpr const char* kNlToSqlSystemPrompt =
    "You are a SQL expert. Given a schema and a natural language question, generate ONLY a valid SQL query "
    "for Velmora. Return ONLY the SQL, no explanations. Use VelmoraQL syntax.";

// nl_to_sql(question [, table]). Without arguments, client or answer: the
// empty text; an unknown table, or one the current user holds no privilege
// on: "Table '<t>' not found" (no request).
// A candidate that does not begin with select, with or explain is only
// parsed, whatever nl_to_sql.allow_dml says; a reading one is checked by a
// LIMIT 0 wrapper run guarded (guarded_run.h), a refusal counting as a
// failed check. Errors of the lexer, the parser and the checked statement
// pass through.
std::string evalNlToSql(const IRExpr& call, const ExecutionContextPtr& ctx, const EvalRow& row);

// The schema text of the prompt: one table's columns, or the list of tables
// when `table` is empty. Only tables the current user holds some privilege
// on are described or listed; nothing when the table is not in the catalog
// or is not one of them.
std::optional<std::string> nlSchemaText(const ExecutionContext& ctx, const std::string& table);

}  // namespace velmora
