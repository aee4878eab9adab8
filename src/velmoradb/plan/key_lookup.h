// The comparisons of a WHERE clause that an index can answer: equalities and
// range comparisons of a bare column with a literal, found through any
// nesting of AND (other conjuncts contribute nothing).
#pragma once

#include <string>
#include <vector>

#include "velmoradb/query/ast.h"

namespace velmora {

// One comparison of a bare column with a literal: a quoted text, or an
// integer literal (then `text` is its decimal text and `fromInteger` is set).
struct KeyCondition {
  std::string column;
  BinOpKind op = BinOpKind::bkEq;
  std::string text;
  bool fromInteger = false;
};

// Appends the equalities of `expr` to `equalities` in the order they stand
// in the text, and sets `range` to the last range comparison (<, <=, >, >=);
// `range.column` stays empty when there is none. A qualified column, a
// literal on the left, OR and NOT contribute nothing.
void collectEq(const NodePtr& expr, std::vector<KeyCondition>& equalities, KeyCondition& range);

}  // namespace velmora
