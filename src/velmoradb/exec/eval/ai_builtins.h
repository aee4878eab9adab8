// The retrieval built-ins: rerank re-orders search candidates by their own
// scores, chunk cuts a text into pieces, embed_text asks the embedding
// endpoint for a text's vector. Each answers text, as every built-in does.
#pragma once

#include <string>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/eval/eval_row.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// rerank(query, candidates): the candidates' JSON array stably sorted by each
// element's "score" member, highest first, as compact JSON. Only a "score"
// that is a JSON string holding a number counts; every other element (no
// such member, a number, not an object, NaN) scores 0. Text that is not JSON,
// or JSON that is no array, comes back unchanged. Fewer than two arguments
// give "[]". The query is evaluated but does not change the order.
std::string evalRerank(const IRExpr& call, const ExecutionContextPtr& ctx, const EvalRow& row);

// chunk(text [, size [, overlap]]): [{"index":i,"text":piece,"size":bytes},...]
// of the recursive chunker with a minimum piece size of 64 bytes. A size that
// is not an integer is 1024 and one of 0 or less too; an overlap that is not
// an integer is 128, and any overlap is brought into [0, size - 1], so every
// call ends. No argument gives "[]".
std::string evalChunk(const IRExpr& call, const ExecutionContextPtr& ctx, const EvalRow& row);

// embed_text(text): the vector of the context's embedding client as JSON
// numbers, "[]" without argument, without an enabled client or when the
// endpoint answers nothing usable. Refused in a guarded run.
std::string evalEmbedText(const IRExpr& call, const ExecutionContextPtr& ctx, const EvalRow& row);

// The argument i of a call evaluated to text.
std::string callArgText(const IRExpr& call, size_t i, const ExecutionContextPtr& ctx, const EvalRow& row);

// The argument i of a call read as an integer; `fallback` when the call has
// no such argument, its text is no integer, or its evaluation raises a value
// or key error.
int64_t integerArg(const IRExpr& call, size_t i, const ExecutionContextPtr& ctx, const EvalRow& row,
                   int64_t fallback);

}  // namespace velmora
