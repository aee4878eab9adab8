// What a projection over a join reads of the join's rows, so that the join
// builds its rows with those cells only, or builds the projected rows
// themselves where the projection reads plain columns.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmoradb/exec/operators/join_frame.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// Adds the names an expression of plain parts (columns, literals, arithmetic,
// comparisons, AND/OR/NOT, IS NULL, CASE, JSON paths) reads from the row it
// is evaluated over: a column reference reads its full dotted name or its
// last name, and nothing else of the row. False when it may read more (a
// star, an aggregate, a window, a function call, a subquery, ...).
bool addNamesRead(const IRExpr& e, std::vector<std::string>& names);

// The reader of a join's rows: a per-row projection of such expressions.
struct JoinReader {
  std::vector<std::string> names;  // the cells its items read
  // The projection itself, when its items are all columns of the row at
  // hand: the join may then build the projected rows (see JoinProjection).
  const IRPlan* project = nullptr;
  bool projected = false;  // set by a join that built the projected rows
};

// Nothing when the projection's items may read more of a row.
std::optional<JoinReader> joinReaderOf(const IRPlan& project);

// The projected rows of a projection of columns over a join, made from each
// pair of joined rows without the merged row between: each item reads the
// merged cell of its full name, else of its last name, and gives its value
// as the projection gives a column's.
class JoinProjection {
 public:
  JoinProjection(const IRPlan& project, const RowMerger& merged);
  ValueRow operator()(const ValueRow* left, const ValueRow* right) const;

 private:
  struct Item {
    const std::string* name;      // the output name's shared copy
    const RowMerger::Cell* cell;  // nullptr: the merged rows lack the column
    FieldKind type;
  };
  std::vector<Item> items_;
};

}  // namespace velmora
