// The order of value texts: the one rule that ORDER BY, MIN and MAX, sort
// keys and the text evaluator's comparisons share. NULL sorts after every
// value; number texts compare as numbers (integer texts exactly); other
// texts compare byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmoradb/exec/rows/number_text.h"

namespace velmora {

// Byte-wise text order over unsigned bytes; a prefix sorts first. <0, 0, >0.
int cmpStrings(std::string_view a, std::string_view b);

// How two texts that are no NULL order for <, <=, > and >=, given how they
// compare as numbers (`order`): -1, 0 or 1, in text order when either is no
// number; none when either is a NaN, where every such comparison is false.
std::optional<int> comparisonOrder(NumOrder order, std::string_view l, std::string_view r);

// The order of two value texts: NULL after every value; as numbers when both
// are number texts (integer texts exactly as 64-bit integers; a NaN equals
// every number), otherwise in text order. <0, 0, >0.
int compareValueTexts(std::string_view a, std::string_view b);

// MIN / MAX: whether `a` comes before (after) `b` by the rule above; a NaN
// on either side of a numeric comparison gives false.
bool cmpMin(std::string_view a, std::string_view b);
bool cmpMax(std::string_view a, std::string_view b);

// A sort key text read once: the number it stands for, when it is one, so
// that comparisons need not read the text again.
struct SortKey {
  enum Form : uint8_t { kText, kInteger, kFloat } form = kText;
  int64_t i = 0;
  double d = 0;
  std::string text;
};
SortKey makeSortKey(std::string text);
// The same order as compareValueTexts of the two key texts (NULL last).
int compareSortKeys(const SortKey& a, const SortKey& b);
// Two rows' keys (`width` each) in sort order: the first non-zero key
// comparison, negated where `ascending` holds false (missing: ascending).
int compareSortKeyRows(const SortKey* a, const SortKey* b, size_t width, const std::vector<bool>& ascending);

}  // namespace velmora
