// The views a statement reads (in FROM, joins, FROM subqueries, LATERAL,
// set-operation operands, subqueries of expressions, a MERGE source), their
// binding for data-changing statements, and the run of a view's query, which
// sees only the catalog, never its caller's state.
#pragma once

#include <string>
#include <vector>

#include "velmoradb/exec/caller_state.h"
#include "velmoradb/exec/context.h"

namespace velmora {

// The names of the views the statement reads, in the order they first
// appear, once each. A name that a WITH of the statement (or of the nested
// query that reads it) binds, or that a result already bound in
// ctx.cteResults holds, reads that result and is left out.
std::vector<std::string> viewsReadBy(const ExecutionContext& ctx, const Node& stmt);

// The rows and columns of a view's query, run as a statement of its own with
// the caller's state hidden, named as a table's (nameResultAsSource).
ExecResult runViewQuery(const ExecutionContextPtr& ctx, const NodePtr& query);

// A result that stands for a table (a view's or a WITH query's) under the
// names its reader writes: columns renamed as sourceColumnNames has them, in
// `columns` and in every row.
void nameResultAsSource(ExecResult& r);

// One row's columns named `from` renamed to the names at the same places in
// `to`; a column the row does not hold is left out.
void renameRowColumns(ValueRow& row, const std::vector<std::string>& from,
                      const std::vector<std::string>& to);

// The rows of the views a data-changing statement (INSERT, UPDATE, DELETE,
// MERGE) reads in its subqueries or as its MERGE source, bound in
// ctx->cteResults under the views' names for the statement's run and taken
// away on every way out. A view named like a table is left out: statements
// write tables by those names, and a bound name would stand for the table.
class StatementViews {
 public:
  StatementViews(const ExecutionContextPtr& ctx, const Node& stmt);
  ~StatementViews();
  StatementViews(const StatementViews&) = delete;
  StatementViews& operator=(const StatementViews&) = delete;

  // The message of a view query that failed (the statement fails with it),
  // or the empty text.
  const std::string& failure() const { return failure_; }

 private:
  ExecutionContextPtr ctx_;
  std::vector<std::string> bound_;
  std::string failure_;
};

// True for the statement kinds StatementViews serves.
bool changesRows(NodeKind kind);

}  // namespace velmora
