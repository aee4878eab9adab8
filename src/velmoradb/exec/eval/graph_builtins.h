// The graph built-ins of the text evaluator: similarity_nodes and
// node2vec_embed over a named graph, cypher over the MATCH rewriter, and the
// conversion of a cell value into a JSON value that cypher's rows use.
#pragma once

#include <string>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/eval/json_ops.h"
#include "velmoradb/exec/eval/eval_row.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// Each takes the call node and evaluates only the arguments it uses, in
// order, before it looks anything up. A graph is read as the current user
// may read it (readableGraph): without the read grant on its mirror tables
// it is answered as an unknown graph, and nodes hidden by the nodes table's
// policies are left out of the graph the answer is computed over. Without an
// execution context there is no graph and no database: every one answers
// "[]" (as for an unknown graph).

// similarity_nodes(graph [, measure]): a JSON array of
// {"node_a":id,"node_b":id,"similarity":score} in the engine's pair order;
// the measure name lower-cased, "adamic_adar"/"adamic-adar" or else Jaccard.
std::string similarityNodesBuiltin(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row);

// node2vec_embed(graph [, dimensions]): a JSON object from node id to the
// vector's JSON array text (a string). A dimension count that is not an
// integer is 64. For a graph it finds (an unknown graph answers "[]" first),
// a negative count raises ValueError "Embedding dimension must not be
// negative: <n>", as a count above the limit raises the engine's error.
std::string node2vecEmbedBuiltin(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row);

// cypher(query): runs the SELECT that a MATCH query rewrites into, on graph
// "g", and answers its rows as a JSON array of objects (one member per
// result column, in column order). Only a MATCH query runs: any other text,
// or a rewrite that is no single SELECT, answers
// "Error: cypher runs only MATCH queries" and runs nothing, so statement
// text held in data never executes. A failed SELECT answers "Error: " and
// its message; a parse error of the rewritten text is raised.
std::string cypherBuiltin(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row);

// A cell value as a JSON value: NULL null, booleans, integers of every width
// as integer numbers, floats as numbers ("nan", "inf", "-inf" as strings),
// JSON as the document it holds (its text as a string when it does not
// parse), arrays, objects and vectors element by element, every other kind
// as the string of its text form.
OrderedJson valueToJson(const Value& v);

}  // namespace velmora
