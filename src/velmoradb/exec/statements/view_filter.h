// Reading a view with the reader's condition applied while the view's rows
// are made: a SELECT whose FROM table is a view and whose WHERE reads only
// the view's row offers the view's query that condition (and its LIMIT), and
// a view query that projects one scanned table answers only the rows the
// reader keeps. The reader still runs whole over them, so its answer is the
// one it gives over all of the view's rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// Set to 'whole', every view's rows are made whole before the reader's
// condition applies.
inline constexpr const char* kViewRowsSetting = "view_rows";

// What a reader takes of a view's rows: those its condition (over the
// view's column names) keeps, and of them only the first `need`.
struct ViewRowsWanted {
  IRExprPtr condition;
  size_t need = SIZE_MAX;
  // The view's query calls a built-in that changes the database (nextval)
  // or reaches outside it, so its rows are made once: a failure while they
  // are made is not answered by running the query again.
  bool madeOnce = false;
};

// What `reader` (a SELECT) takes of the view `view`, when it reads the view
// only as its FROM table, with no join, outside any enclosing row, and its
// WHERE reads nothing but the row (see exprReadsOnlyRow). `leadingRows` is
// the number of leading rows the reader reads when it reads only those (-1
// when it reads all it keeps).
std::optional<ViewRowsWanted> viewRowsWanted(const ExecutionContext& ctx, const NodePtr& reader,
                                             const std::string& view, int64_t leadingRows);

// For the scope's lifetime the next SELECT to start (the view's query, run
// as a statement of its own) may answer only the rows `wanted` asks for.
class ViewRowsOffer {
 public:
  explicit ViewRowsOffer(std::optional<ViewRowsWanted> wanted);
  ~ViewRowsOffer();
  ViewRowsOffer(const ViewRowsOffer&) = delete;
  ViewRowsOffer& operator=(const ViewRowsOffer&) = delete;
};

// The offer made for the SELECT that starts, taken so that the statements it
// runs in turn see none.
std::optional<ViewRowsWanted> takeViewRowsOffer();

// The rows of `plan` that `wanted` asks for, in the plan's order, when the
// plan projects a scan of one table (filtered or not, without aggregates or
// DISTINCT): the scan stops once `need` rows are kept. Nothing for a plan of
// another shape, or when making them fails (the plan's own run then reports
// the failure it reports today). With `madeOnce`, a failure of the condition
// gives all the plan's rows instead, and a failure of the plan's own rows
// is raised.
std::optional<std::vector<ValueRow>> wantedViewRows(const ExecutionContextPtr& ctx,
                                                    const IRPlanPtr& plan,
                                                    const ViewRowsWanted& wanted);

}  // namespace velmora
