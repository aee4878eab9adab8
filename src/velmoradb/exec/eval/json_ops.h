// JSON in expressions: member and element access (-> and ->>), containment
// (@> and <@), key existence (?| and ?&) and json_has_key, over JSON held as
// text, with values written as compact JSON in the engine's float text.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/eval/eval_row.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

using OrderedJson = nlohmann::ordered_json;

// Compact JSON text: no blanks, members in document order, floats in float
// text (an integral float keeps ".0"), integers in decimal.
std::string compactJson(const OrderedJson& v);

// A chain of -> / ->> steps over one document, parsed once. A missing member
// or element, a step into a non-container and text that is not JSON give
// "\N"; -> gives the member as JSON text, ->> a string's contents and any
// other member as its JSON text. An integer key indexes an array (negative
// keys count from its end).
std::string evalJsonPath(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row);

// Codes 25 to 28 over two texts: "true" / "false", "\N" when a side is NULL.
std::string evalJsonOperator(IRBinOp op, const std::string& left, const std::string& right);

// json_has_key(document, key): members by exact name, array elements by an
// integer index within bounds; "false" for anything else.
std::string jsonHasKey(const std::string& doc, const std::string& key);

}  // namespace velmora
