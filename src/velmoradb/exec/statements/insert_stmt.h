// The INSERT statement: value texts, auto-increment numbers, defaults,
// validation of all rows before any is written, triggers, the change hook
// and RETURNING.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/rows/row_format.h"

namespace velmora {

void executeInsert(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);

// Readies rows about to be inserted as INSERT does: auto-increment numbers,
// column defaults, then every constraint; answers the refusal message, or the
// empty text when every row may be written. The stored rows under
// `rewrittenKeys` (rows the same statement rewrites, as MERGE's update
// branch does) hold no key or UNIQUE value against the new rows; the caller
// tests the new rows against the rewritten ones. With `encoded` the rows'
// full keys and texts (encodeKeyedRows) are left there for execInsert.
std::string prepareInsertRows(const ExecutionContextPtr& ctx, const std::string& table,
                              const TableDef& def, std::vector<std::string>& cols,
                              std::vector<TextValues>& rows,
                              const std::unordered_set<std::string>* rewrittenKeys = nullptr,
                              std::vector<KeyValue>* encoded = nullptr);

// The text of a value expression of a write statement: literals as written
// (NULL as the NULL marker), anything else evaluated over `row`.
std::string valueText(const ExecutionContextPtr& ctx, const NodePtr& n, const ValueRow& row = {});

// A signed 64-bit decimal integer: optional "+" or "-", then digits, with
// underscores after a digit ignored; nothing else, and in range.
std::optional<int64_t> parseCounterValue(std::string_view text);

}  // namespace velmora
