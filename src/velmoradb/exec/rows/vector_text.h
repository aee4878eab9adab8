// Vector text (how vectors are read from text; ai::vectorToJson writes them)
// and the row id text that search results report for a row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class ExecutionContext;
using ExecutionContextPtr = std::shared_ptr<ExecutionContext>;

// Reads vector text: white space around it is ignored, one enclosing pair of
// "[" "]" or else "(" ")" is removed, the rest is split at ",", and each part
// that reads in full as a decimal number (parseNumberText: sign, digits with
// an optional point, exponent, underscores after digits, nan, inf) becomes
// one 32-bit float; other parts are skipped. Never fails.
std::vector<float> parseVectorString(std::string_view text);

// The text after the first "=" of a row key or key part; the whole text when
// it has none. Nothing is unescaped.
std::string realIdFromKey(std::string_view key);

// The row id text of the first row of `table`, in the order of the table scan
// (which honours WITH results and row-level policies), whose full row key has
// the search document id `docId`; empty when none has.
std::string findRealIdByDocId(const ExecutionContextPtr& ctx, std::string_view table,
                              uint64_t docId);

}  // namespace velmora
