// Range reads on a one-column B+tree index.
//
// The tree orders its keys as texts. A text bound compares with every text
// in byte order, so its range is one walk of the tree. A number bound
// compares as a number with the keys that are numbers, and those come in
// three kinds: plain integer texts and the system's own plain float texts,
// whose value the digits before the point decide (for one sign and one
// count of such digits, byte order is numeric order), and every other
// spelling, which the index's record holds by value. The first kind is
// read by one walk per sign and digit count that jumps over the keys in
// between (longer digit runs, other texts), so a walk costs a descent per
// row it finds, whatever the table's size, and visits only the digit counts
// that some key has.
#include "velmoradb/exec/operators/index_range.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/eval/value_order.h"
#include "velmoradb/exec/operators/index_entries.h"
#include "velmoradb/protocol/float_text.h"

namespace velmora {

namespace {

using Refs = BTreeIndex::ValueList;

// Plain integers have at most 19 digits; plain float texts at most 17
// before the point.
constexpr size_t kMaxDigits = 19;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The digit text of the same length just above `d`; empty when d is all nines.
std::string nextDigits(std::string d) {
  for (size_t i = d.size(); i-- > 0;) {
    if (d[i] != '9') {
      ++d[i];
      return d;
    }
    d[i] = '0';
  }
  return {};
}

// The keys one range read takes, and the keys it passes over. A walk that
// passes over far more keys than it takes, and over a good part of the
// index (digit counts that few keys have, amid many shorter ones; number
// keys amid the texts of a byte range), gives up, and the statement keeps
// the scan, which then costs no more.
class RangeWalk {
 public:
  RangeWalk(const BTreeIndexPtr& index, std::vector<std::string>& out, size_t most)
      : index_(*index), out_(out), size_(static_cast<size_t>(index->size())), most_(most) {}

  // A jump costs about what a scan pays for a row or two; past `most` row
  // keys the caller scans anyway.
  bool givenUp() const { return passed_ > 256 + 8 * taken_ + size_ / 4 || out_.size() > most_; }

  // Every key `sign` p and `sign` p "." ... for the k-digit texts p from
  // `low` to `high` (both k digits): the plain integers and plain floats
  // whose whole part is p. Between two such keys the walk jumps to the least
  // key that can be the next one.
  void digits(const std::string& sign, const std::string& low, const std::string& high) {
    const size_t k = low.size();
    std::string from = sign + low;
    while (!from.empty() && !givenUp()) {
      std::string next;
      index_.walkFrom(from, [&](const std::string& key, const Refs& refs) {
        if (key.compare(0, sign.size(), sign) != 0) return false;
        std::string_view s = std::string_view(key).substr(sign.size());
        size_t j = 0;
        while (j < s.size() && j <= k && isDigit(s[j])) ++j;
        if (j == 0) return false;  // no digit: above every key of the walk
        if (j >= k) {
          std::string p(s.substr(0, k));
          if (p > high) return false;
          if (j == k && (s.size() == k || s[k] == '.')) {
            take(refs);
            return out_.size() <= most_;
          }
          ++passed_;
          // Texts p+c with c below the point come before p's float texts.
          if (j == k && s[k] < '.') {
            next = sign + p + ".";
          } else if (std::string up = nextDigits(p); !up.empty() && up <= high) {
            next = sign + up;
          }
          return false;
        }
        // Fewer than k digits lead: on to the least k-digit text above the key.
        ++passed_;
        std::string up;
        if (j == s.size() || s[j] < '0')
          up = std::string(s.substr(0, j)) + std::string(k - j, '0');
        else if (std::string head = nextDigits(std::string(s.substr(0, j))); !head.empty())
          up = head + std::string(k - j, '0');
        if (!up.empty() && up <= high) next = sign + up;
        return false;
      });
      from = std::move(next);
    }
  }

  // Walks every digit count from low's to high's (digit texts without
  // leading zeros, "0" for zero) that some key of the sign has.
  void magnitudes(const std::string& sign, uint32_t present, const std::string& low,
                  const std::string& high) {
    for (size_t k = low.size(); k <= high.size() && !givenUp(); ++k) {
      if (!(present & (uint32_t{1} << k))) continue;
      std::string lowK = k == low.size() ? low : (k == 1 ? "0" : "1" + std::string(k - 1, '0'));
      std::string highK = k == high.size() ? high : std::string(k, '9');
      if (lowK <= highK) digits(sign, lowK, highK);
    }
  }

  // The keys from lo to hi in byte order (open sides reach the ends); with
  // `textsOnly`, only those that are not numbers.
  void texts(const IndexRange& range, bool textsOnly) {
    index_.walkFrom(range.lo.value_or(std::string()),
                    [&](const std::string& key, const Refs& refs) {
                      if (range.hi && key > *range.hi) return false;
                      if (!textsOnly || !isNumberText(key))
                        take(refs);
                      else
                        ++passed_;
                      return !givenUp();
                    });
  }

  void take(const Refs& refs) {
    refs.forEach([&](const RowRef& r) { out_.push_back(r.rowKey()); });
    ++taken_;
  }

 private:
  const BTreeIndex& index_;
  std::vector<std::string>& out_;
  const size_t size_;
  const size_t most_;
  size_t taken_ = 0;
  size_t passed_ = 0;
};

// A number bound: its value as a double and, for an integer text, exactly.
struct NumberBound {
  double value = 0;
  bool exact = false;
  int64_t integer = 0;
};

NumberBound numberBound(const std::string& text) {
  NumberBound b;
  b.exact = parseIntegerText(text, b.integer);
  if (b.exact)
    b.value = static_cast<double>(b.integer);
  else
    parseNumberText(text, b.value);
  return b;
}

// The whole part of |bound| for a bound on the side `negative`, as digits:
// the bound's own magnitude, clamped to the longest digit run a walk reads.
std::string magnitude(const NumberBound& b, bool negative) {
  if (b.exact) {
    uint64_t m = b.integer < 0 ? static_cast<uint64_t>(-(b.integer + 1)) + 1
                               : static_cast<uint64_t>(b.integer);
    return std::to_string(m);
  }
  double m = std::floor(negative ? -b.value : b.value);
  if (!(m < 1e19)) return std::string(kMaxDigits + 1, '9');
  return std::to_string(static_cast<uint64_t>(m));
}

bool isNegative(const NumberBound& b) { return b.exact ? b.integer < 0 : b.value < 0; }

// The plain integer and plain float keys between number bounds (missing:
// open), one walk for the positive and one for the negative values.
void walkNumbers(RangeWalk& walk, const BTreeIndexPtr& index, const std::optional<NumberBound>& lo,
                 const std::optional<NumberBound>& hi) {
  const std::string top(kMaxDigits, '9');
  auto clamp = [&](std::string digits) { return digits.size() > kMaxDigits ? top : digits; };
  if (!hi || !isNegative(*hi)) {
    std::string low = lo && !isNegative(*lo) ? magnitude(*lo, false) : "0";
    std::string high = hi ? clamp(magnitude(*hi, false)) : top;
    if (low.size() <= kMaxDigits)
      walk.magnitudes("", indexWholeDigitCounts(index, false), low, high);
  }
  if (!lo || isNegative(*lo)) {
    std::string low = hi && isNegative(*hi) ? magnitude(*hi, true) : "0";
    std::string high = lo ? clamp(magnitude(*lo, true)) : top;
    if (low.size() <= kMaxDigits)
      walk.magnitudes("-", indexWholeDigitCounts(index, true), low, high);
  }
}

bool inTextRange(const IndexRange& range, std::string_view text) {
  return (!range.lo || *range.lo <= text) && (!range.hi || text <= *range.hi);
}

// Whether a word null in some letter case lies in the range as a text.
bool meetsNullWord(const IndexRange& range) {
  for (int mask = 0; mask < 16; ++mask) {
    std::string word = "null";
    for (int i = 0; i < 4; ++i)
      if (mask & (1 << i)) word[i] = static_cast<char>(word[i] - 'a' + 'A');
    if (inTextRange(range, word)) return true;
  }
  return false;
}

bool isNaNText(const std::optional<std::string>& t) {
  double d;
  return t && parseNumberText(*t, d) && d != d;
}

// Keeps the harder of two bounds of one side. Either alone gives a
// superset of the rows that meet both, so the value order serves for
// bounds of different kinds too.
void tighten(std::optional<std::string>& side, const std::string& text, bool lower) {
  if (!side) {
    side = text;
    return;
  }
  const int c = compareValueTexts(text, *side);
  if (lower ? c > 0 : c < 0) side = text;
}

// The text a comparison meets for a literal operand, or false.
bool literalText(const NodePtr& n, std::string& out) {
  if (!n) return false;
  switch (n->kind) {
    case NodeKind::nkStringLit:
      out = n->strVal();
      return true;
    case NodeKind::nkIntLit:
      out = std::to_string(n->intVal());
      return true;
    case NodeKind::nkFloatLit:
      out = formatFloat64(n->floatVal());
      return true;
    case NodeKind::nkUnaryOp: {
      const NodePtr& v = n->unOperand();
      if (n->unOp() != UnaryOpKind::ukNeg || !v) return false;
      if (v->kind == NodeKind::nkIntLit && v->intVal() >= 0) {
        out = v->intVal() == 0 ? "0" : "-" + std::to_string(v->intVal());
        return true;
      }
      if (v->kind == NodeKind::nkFloatLit) {
        out = formatFloat64(-v->floatVal());
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

bool bareColumn(const NodePtr& n) {
  return n && n->kind == NodeKind::nkIdent && n->identName().find('.') == std::string::npos;
}

}  // namespace

std::vector<ColumnRange> collectRanges(const NodePtr& where) {
  std::vector<ColumnRange> out;
  auto bound = [&](const std::string& column, const std::string& text, bool lower) {
    auto it = out.begin();
    while (it != out.end() && it->column != column) ++it;
    if (it == out.end()) it = out.insert(out.end(), ColumnRange{column, {}});
    tighten(lower ? it->range.lo : it->range.hi, text, lower);
  };
  std::vector<const Node*> todo{where.get()};
  while (!todo.empty()) {
    const Node* n = todo.back();
    todo.pop_back();
    if (!n) continue;
    std::string a, b;
    if (n->kind == NodeKind::nkBetweenExpr) {
      if (!n->betweenNegated() && bareColumn(n->betweenExpr()) && literalText(n->betweenLow(), a) &&
          literalText(n->betweenHigh(), b)) {
        bound(n->betweenExpr()->identName(), a, true);
        bound(n->betweenExpr()->identName(), b, false);
      }
      continue;
    }
    if (n->kind != NodeKind::nkBinOp) continue;
    const BinOpKind op = n->binOp();
    if (op == BinOpKind::bkAnd) {
      todo.push_back(n->binRight().get());
      todo.push_back(n->binLeft().get());
      continue;
    }
    const bool lower = op == BinOpKind::bkGt || op == BinOpKind::bkGtEq;
    if (!lower && op != BinOpKind::bkLt && op != BinOpKind::bkLtEq) continue;
    if (bareColumn(n->binLeft()) && literalText(n->binRight(), a))
      bound(n->binLeft()->identName(), a, lower);
  }
  return out;
}

bool indexRangeRowKeys(const BTreeIndexPtr& index, const IndexRange& range,
                       std::vector<std::string>& rowKeys, size_t most) {
  if (!index || (!range.lo && !range.hi) || isNaNText(range.lo) || isNaNText(range.hi))
    return false;
  const bool loNumber = range.lo && isNumberText(*range.lo);
  const bool hiNumber = range.hi && isNumberText(*range.hi);
  if (!leftOutRows(index, inTextRange(range, ""), meetsNullWord(range), rowKeys)) return false;
  RangeWalk walk(index, rowKeys, most);
  if (!loNumber && !hiNumber) {
    walk.texts(range, false);
    return !walk.givenUp();
  }
  // Number keys meet a text bound in byte order, so only the number bounds
  // narrow them; texts that are no numbers meet every bound in byte order.
  std::optional<NumberBound> lo, hi;
  if (loNumber) lo = numberBound(*range.lo);
  if (hiNumber) hi = numberBound(*range.hi);
  walkNumbers(walk, index, lo, hi);
  const double inf = HUGE_VAL;
  auto others = numberSpellingsBetween(index, lo ? lo->value : -inf, hi ? hi->value : inf);
  for (const std::string& key : *others)
    for (const RowRef& r : index->get(key)) rowKeys.push_back(r.rowKey());
  if (indexHasTextKeys(index)) walk.texts(range, true);
  return !walk.givenUp();
}

}  // namespace velmora
