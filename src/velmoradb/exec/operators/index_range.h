// Range reads on a one-column B+tree index: the rows whose text can lie
// between two bounds as the comparison operators read them (numbers as
// numbers when both sides are numbers, otherwise texts in byte order), found
// by walking the tree and the index's own record instead of scanning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmoradb/query/ast.h"
#include "velmoradb/storage/btree.h"

namespace velmora {

// Bounds of one column, each as the text the comparison meets; a missing
// bound leaves that side open. Both ends count as inclusive: a strict bound
// only makes the candidates more than needed, and the filter tests again.
struct IndexRange {
  std::optional<std::string> lo;
  std::optional<std::string> hi;
};

// The range conditions that the AND-ed conjuncts of a WHERE clause put on
// one bare column: `column <op> literal` (<, <=, >, >=) and `column BETWEEN
// literal AND literal`, with quoted texts, integer and float literals and
// negated numbers. Per column in the order first met; on each side the
// tighter of two bounds of one kind is kept.
struct ColumnRange {
  std::string column;
  IndexRange range;
};
std::vector<ColumnRange> collectRanges(const NodePtr& where);

// Appends the row keys of every row of the index whose text may satisfy the
// range (a superset, possibly with repeats): the keys in range, and the rows
// the index leaves out (empty texts, the word null) when their texts fall in
// it. False when the index cannot say (it keeps no record, a bound is NaN),
// when the walk passes over many more keys than it takes (then a scan costs
// no more), and once it holds more than `most` row keys (then the caller
// scans).
bool indexRangeRowKeys(const BTreeIndexPtr& index, const IndexRange& range,
                       std::vector<std::string>& rowKeys, size_t most = SIZE_MAX);

}  // namespace velmora
