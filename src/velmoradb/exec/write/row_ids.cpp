// Hidden row numbers.
#include "velmoradb/exec/write/row_ids.h"

#include <limits>

#include "velmoradb/core/errors.h"
#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/rows/row_format.h"
#include "velmoradb/exec/write/txn_view.h"

namespace velmora {

namespace {

// Compares the key tails as integers, since in text order 9 would follow 10; a tail that does not
// parse is skipped. With no numbered row stored the result is 0.
int64_t seedRowId(const ExecutionContextPtr& ctx, const std::string& prefix) {
  int64_t largest = -1;
  for (const auto& [key, text] : scanEntries(ctx, prefix)) {
    int64_t n = 0;
    if (parseIntegerText(std::string_view(key).substr(prefix.size()), n) && n > largest) largest = n;
  }
  return largest + 1;
}

}  // namespace

int64_t reserveRowIds(const ExecutionContextPtr& ctx, const std::string& table, size_t count) {
  const std::string prefix = table + "." + std::string(kRowIdColumn) + "=";
  // Held across lookup, seeding and advance, so callers sharing this lock cannot get overlapping
  // ranges.
  std::lock_guard<std::recursive_mutex> guard(*ctx->schemaLock);
  auto it = ctx->autoIncCounters.find(prefix);
  if (it == ctx->autoIncCounters.end()) it = ctx->autoIncCounters.emplace(prefix, seedRowId(ctx, prefix)).first;
  int64_t first = it->second;
  // Subtracting keeps the test itself from overflowing, and a refusal leaves the counter unmoved.
  if (first > std::numeric_limits<int64_t>::max() - static_cast<int64_t>(count))
    throw ValueError("Row numbers of table " + table + " are exhausted");
  // With 6 the largest stored and a count of 3, rows get 7 to 9 and the counter becomes 10.
  it->second = first + static_cast<int64_t>(count);
  return first;
}

}  // namespace velmora
