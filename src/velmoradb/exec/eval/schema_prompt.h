// schema_prompt: one table described for a language-model prompt, its
// definition in CREATE TABLE form followed by sample rows, indexes, policies
// and foreign keys as SQL comment lines. Reads the catalog and the table only.
#pragma once

#include <string>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/eval/eval_row.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// schema_prompt(table): "" without argument; "Table '<t>' not found" without
// a context or such a table, or when the current user holds no privilege on
// it; otherwise the description. The sample rows are the first five the
// current user may read.
std::string evalSchemaPrompt(const IRExpr& call, const ExecutionContextPtr& ctx, const EvalRow& row);

// The description of a table of the catalog (see above).
std::string schemaPromptText(const ExecutionContextPtr& ctx, const TableDef& def);

}  // namespace velmora
