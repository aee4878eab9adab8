// The INSERT statement: value texts, auto-increment numbers, defaults,
// validation of all rows before any is written, triggers, the change hook
// and RETURNING.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "velmoradb/exec/context.h"

namespace velmora {

void executeInsert(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);

// A signed 64-bit decimal integer: optional "+" or "-", then digits, with
// underscores after a digit ignored; nothing else, and in range.
std::optional<int64_t> parseCounterValue(std::string_view text);

}  // namespace velmora
