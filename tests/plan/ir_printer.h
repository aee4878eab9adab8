// Test-only printer of IR plans and expressions as compact S-expressions, so
// lowering tests can be tables of (query text, expected plan).
#pragma once

#include <string>
#include <string_view>

#include "velmoradb/plan/ir.h"
#include "velmoradb/query/ast.h"

namespace velmora::testing {

// Expressions: fields as a or t.a, literals as 1, 2.5, 'x', true, NULL, the
// star *, operators as (= a 1) and (NOT a), aggregates as (irCount * ...)
// with DISTINCT and FILTER=..., calls as (call f args...), JSON paths as
// (-> a 'k') or (->> a 'k'), subqueries as (subquery <plan>) and
// (exists <plan>), windows as (window f [args] part=[..] order=[..] dirs=..
// frame=MODE/START/END). With `types`, every expression carries :fkX.
std::string printExpr(const IRExprPtr& e, bool types = false);

// Plans: Scan(t), Scan(t AS a), Filter(cond <src>), Project([exprs] [names]
// <src>), Sort([exprs] [dirs] <src>), Limit(count offset <src>), Join(kind
// cond <left> <right>), GroupBy(...), Pivot, Unpivot, Graph(...).
std::string printPlan(const IRPlanPtr& p);

// The first select item of "SELECT <text>", parsed.
NodePtr parseExprText(std::string_view text);
// The first statement of the text, parsed.
NodePtr parseStatementText(std::string_view text);

}  // namespace velmora::testing
