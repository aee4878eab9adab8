// The join node: both inputs run, their rows named for merging (plain names,
// and again under each side's qualifiers), the strategy chosen (nested loop,
// hash on equalities of columns of different sides, or index), cross joins,
// and the merged and NULL-padded rows every strategy builds.
#pragma once

#include <string>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// One input of a join with what merging needs to know about it.
struct JoinSide {
  std::vector<ValueRow> rows;
  // Plain column names (no "$"), declared columns first, then the others in
  // order of first occurrence; a join input lists its qualified names too.
  std::vector<std::string> columns;
  // Names under which the side's plain columns are repeated ("u" for
  // "u.id"): the name a scan answers to (scanQualifier); none for a join
  // input, whose rows carry their qualified names already.
  std::vector<std::string> qualifiers;
  // The table name of a scan under an alias. Its query knows the table by
  // the alias only; the name is kept for the columns where nothing else in
  // the join answers to it, and never hides another side's column.
  std::string aliasedTable;
};

// Fills columns and qualifiers for the rows of `plan` (already in side.rows).
void describeJoinSide(const ExecutionContextPtr& ctx, const IRPlan* plan, JoinSide& side);

// Builds the merged rows of two sides: every left column (NULL where the
// row lacks it), the right columns that the left side does not have, then
// each side's columns under each of its qualifiers (the right side's win a
// name both give). With the right row absent the right side's columns are
// NULL (a left-padded row), with the left row absent the left side's (a
// right-padded row), except that a plain name both sides have takes the
// right row's value there. No "$" names survive. The names are worked out once,
// for all rows of a join. Given the names its reader reads (`read`), a merged
// row holds only the cells of those names.
class RowMerger {
 public:
  RowMerger(const JoinSide& l, const JoinSide& r, const std::vector<std::string>* read = nullptr);
  ValueRow operator()(const ValueRow* left, const ValueRow* right) const;

  // One cell of the merged rows and where its value comes from.
  struct Cell {
    const std::string* name;  // the shared copy of the merged name
    bool fromRight;
    const std::string* column;  // the name in that side's rows
    bool alsoRight = false;     // a plain left name the right side has too

    // The cell's value for a pair of rows (either absent in a padded row):
    // nullptr when it is NULL there.
    const Value* valueIn(const ValueRow* left, const ValueRow* right) const;
    // The text a column lookup over the merged row reads from the cell;
    // false when it is NULL there.
    bool textIn(const ValueRow* left, const ValueRow* right, std::string& out) const;
    const ValueRow* rowOf(const ValueRow* left, const ValueRow* right) const;
  };
  // The cell of the merged name `name`; nullptr when merged rows lack it.
  const Cell* cellNamed(std::string_view name) const;

 private:
  std::vector<Cell> cells_;
};

// Where a column reference over merged rows reads its value: the side and
// the name in that side's rows. Unknown when the merged rows would not hold
// the name (its value would then not come from one side).
struct ColumnSource {
  enum Side : uint8_t { kUnknown, kLeft, kRight } side = kUnknown;
  std::string name;
};
ColumnSource resolveJoinColumn(const IRExpr& field, const JoinSide& l, const JoinSide& r);

// The operands of a join condition that is one equality of a left column
// and a right column, matched to their sides whatever order they are
// written in; false for every other condition.
bool joinEquality(const IRExpr* cond, const JoinSide& l, const JoinSide& r, std::string& leftName,
                  std::string& rightName);

// The join node (irpkJoin) of executePlan, for a caller that reads at most
// `need` rows: a LEFT join, which answers at least one row per left row in
// left-row order, reads no more left rows than that, and an INNER join
// stops reading its left rows once they made that many where it can. Given
// its reader (see JoinReader), a hash join's rows hold the cells it reads
// only, or are the reader's projected rows.
struct JoinReader;
std::vector<ValueRow> execJoinNode(const ExecutionContextPtr& ctx, IRPlan& plan,
                                   size_t need = SIZE_MAX, JoinReader* reader = nullptr);

// The setting that forces one join strategy for every join that can run
// that way ("nested_loop", "hash", or "index": an index join wherever an
// index can serve, whatever it costs); used to compare their answers.
// Without it an equality of columns gives a hash join, or an index join
// where looking the left rows up reads fewer rows than the indexed table.
inline constexpr const char* kJoinStrategySetting = "join_strategy";

}  // namespace velmora
