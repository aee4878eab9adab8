// The order of value texts and sort keys.
#include "velmoradb/exec/eval/value_order.h"

#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/rows/row_values.h"

namespace velmora {

// The result is cut to -1, 0 or 1, so callers can negate it without overflow.
int cmpStrings(std::string_view a, std::string_view b) {
  int c = a.compare(b);  // char_traits<char>::compare orders bytes as unsigned
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::optional<int> comparisonOrder(NumOrder order, std::string_view l, std::string_view r) {
  switch (order) {
    case NumOrder::noLess:
      return -1;
    case NumOrder::noEqual:
      return 0;
    case NumOrder::noGreater:
      return 1;
    case NumOrder::noUnordered:
      return std::nullopt;
    // Only noNotNumbers is left here, so the texts themselves decide.
    default:
      return cmpStrings(l, r);
  }
}

namespace {

// NULL sorts after every value, so ascending puts it last and descending
// (the negated order) first, whatever the column holds. 2: neither is NULL.
// -1, 0 or 1; an unordered pair (NaN) counts as equal, as compareValueTexts
// has it.
int orderSign(NumOrder o) { return o == NumOrder::noLess ? -1 : (o == NumOrder::noGreater ? 1 : 0); }

// 2 is outside the range of a comparison result, so callers can tell "go on and compare the
// values" from two NULLs, which give 0.
int compareNulls(bool aNull, bool bNull) {
  if (!aNull && !bNull) return 2;
  return aNull == bNull ? 0 : (aNull ? 1 : -1);
}

}  // namespace

int compareValueTexts(std::string_view a, std::string_view b) {
  if (int c = compareNulls(isNull(a), isNull(b)); c != 2) return c;
  switch (compareNumberTexts(a, b)) {
    case NumOrder::noLess:
      return -1;
    case NumOrder::noGreater:
      return 1;
    case NumOrder::noEqual:
    case NumOrder::noUnordered:
      return 0;
    default:
      return cmpStrings(a, b);
  }
}

// Strict: "1" and "1.0" compare as equal numbers, so neither comes before the other.
bool cmpMin(std::string_view a, std::string_view b) {
  switch (compareNumberTexts(a, b)) {
    case NumOrder::noLess:
      return true;
    case NumOrder::noNotNumbers:
      return cmpStrings(a, b) < 0;
    default:
      return false;
  }
}

bool cmpMax(std::string_view a, std::string_view b) {
  switch (compareNumberTexts(a, b)) {
    case NumOrder::noGreater:
      return true;
    case NumOrder::noNotNumbers:
      return cmpStrings(a, b) > 0;
    default:
      return false;
  }
}

// The integer form is tried first so that large integers keep every digit: "1" becomes kInteger,
// "1.0" kFloat, and "abc" stays kText. The text is moved only after both parses have read it.
SortKey makeSortKey(std::string text) {
  SortKey k;
  if (parseIntegerText(text, k.i)) {
    k.form = SortKey::kInteger;
    k.d = static_cast<double>(k.i);
  } else if (parseNumberText(text, k.d)) {
    k.form = SortKey::kFloat;
  }
  k.text = std::move(text);
  return k;
}

int compareSortKeys(const SortKey& a, const SortKey& b) {
  // Only a kText key is tested for NULL; a key that parsed as a number skips the text test.
  if (int c = compareNulls(a.form == SortKey::kText && isNull(a.text), b.form == SortKey::kText && isNull(b.text));
      c != 2)
    return c;
  if (a.form == SortKey::kInteger && b.form == SortKey::kInteger) return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
  // Takes the 64-bit integer itself, not its copy in d, which would round 9007199254740993 to
  // 9007199254740992.
  if (a.form == SortKey::kInteger && b.form == SortKey::kFloat) return orderSign(compareIntegerDouble(a.i, b.d));
  // The operands are passed the other way round, integer first, so the sign is turned back.
  if (a.form == SortKey::kFloat && b.form == SortKey::kInteger) return -orderSign(compareIntegerDouble(b.i, a.d));
  // Both keys are floats here; with a NaN neither test holds and the result is 0.
  if (a.form != SortKey::kText && b.form != SortKey::kText) return a.d < b.d ? -1 : (a.d > b.d ? 1 : 0);
  return cmpStrings(a.text, b.text);
}

// Both pointers must reach at least width keys. Negating also turns the NULL result, so a
// descending column has its NULLs first; a width of 0 gives 0.
int compareSortKeyRows(const SortKey* a, const SortKey* b, size_t width, const std::vector<bool>& ascending) {
  for (size_t i = 0; i < width; ++i) {
    int c = compareSortKeys(a[i], b[i]);
    if (i < ascending.size() && !ascending[i]) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

}  // namespace velmora
