// The table scan: the rows of one table (or of the statement's WITH result of
// that name) decoded from the store, filtered by the current user's read grant
// and row-level security policies, with a correlated subquery's outer columns.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmoradb/exec/caller_state.h"
#include "velmoradb/exec/catalog/grants.h"
#include "velmoradb/exec/context.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// The rows of `table`: a copy of the WITH result of that name when the
// statement has one; otherwise every stored row under "<table>." (in the
// store's order), each holding "$key", "$value", its row-text columns and its
// key columns, kept only when the current user may read it.
std::vector<ValueRow> execScan(const ExecutionContextPtr& ctx, const std::string& table);

// The same rows handed to `sink` one at a time, in the same order, until it
// answers false (then false is returned). Rows of the store are made one by
// one as the sink takes them, so a consumer that keeps few rows holds few.
// A sink that reads only the rows it is given (no store read or write, no
// statement or subquery run: see exprReadsOnlyRow) says so with
// `sinkReadsOnlyRows`; it is then called while the store walks its entries
// under the store's lock, and no copy of the table's entries is made first.
// Policy conditions that read only the row are judged while the store walks
// its entries.
bool scanTableRows(const ExecutionContextPtr& ctx, const std::string& table,
                   const std::function<bool(ValueRow&&)>& sink, bool sinkReadsOnlyRows = false);
// Set to 'copy', a scan under policy conditions copies the table's entries
// before it judges them, whatever the conditions read.
inline constexpr const char* kPolicyScanSetting = "policy_scan";

// True when scanTableRows evaluates nothing that can fail before handing on a
// row (no policy condition applies, or each one only compares the row's own
// columns), so a scan's rows can go to their consumer while it runs without
// any failure changing places with the consumer's.
bool scanStreamsRows(const ExecutionContextPtr& ctx, const std::string& table);

// The number of rows execScan would give, counted without making rows, when
// that needs no row: a stored table (no WITH result of the name), read by a
// user under no read grant or policy, outside a transaction. Otherwise none.
std::optional<int64_t> countTableRows(const ExecutionContextPtr& ctx, const std::string& table);

// The row built from one stored entry: "$key", "$value", the columns of the
// row text and then the key columns (which win over same-named text columns).
ValueRow decodeStoredRow(std::string_view keyPart, std::string_view rowText);

// Whether the current user may see or touch `row` of `table` for `command`
// ("SELECT", "UPDATE", "DELETE"): always with no current user or a
// superuser; for "SELECT" only with the read grant; then every policy for
// "ALL" or the command with a USING condition must render "true" over the
// row. A policy whose condition re-enters the same table's policies raises
// ValueError.
bool passesPolicy(const ExecutionContextPtr& ctx, const std::string& table, const std::string& command,
                  const ValueRow& row);

// Marks the policies of one table as being evaluated, for the scope's
// lifetime, and hides the caller's WITH results, bound views and outer row
// and plan from them: a policy's table names mean the stored tables, whatever
// the statement that reads the table names itself.
// A USING condition that reads its own table (directly or through other
// tables' policies) would apply the same policies again without end; opening
// a second scope for a table that has one open raises ValueError instead.
class PolicyScope {
 public:
  PolicyScope(ExecutionContext& ctx, const std::string& table);
  ~PolicyScope();
  PolicyScope(const PolicyScope&) = delete;
  PolicyScope& operator=(const PolicyScope&) = delete;

 private:
  CallerStateHidden hidden_;
};

// Every stored row of the table as a table scan reads it, whatever the
// current user's policies and grants.
std::vector<ValueRow> scanAllRows(const ExecutionContextPtr& ctx, const std::string& table);
// The same rows handed to `sink` one at a time (false from it stops the scan),
// so a reader that only looks at each row once never holds them all.
void forEachStoredRow(const ExecutionContextPtr& ctx, const std::string& table,
                      const std::function<bool(ValueRow&&)>& sink);

// Append to `tables` every table qualifier (first part of a dotted column
// reference) that the expression / plan uses and the list lacks.
void collectCorrelatedTables(const IRExpr* expr, std::vector<std::string>& tables);
void collectCorrelatedTablesFromPlan(const IRPlan* plan, std::vector<std::string>& tables);

}  // namespace velmora
