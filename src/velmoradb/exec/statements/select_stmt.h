// The SELECT statement: WITH entries (recursive ones step by step), the
// planned query, DISTINCT, and the result's column names.
#pragma once

#include <string>

#include "velmoradb/exec/context.h"

namespace velmora {

// Runs an nkSelect node; WITH results live in ctx->cteResults for the length
// of the statement, which is put back to its content at entry on every exit.
void executeSelect(const ExecutionContextPtr& ctx, const NodePtr& stmt, ExecResult& out);

// Most recursive steps one recursive WITH entry runs; a step past them that
// still finds rows fails the statement.
inline constexpr int kMaxRecursiveSteps = 1000;

// The key by which duplicate rows are recognised: the text of "$value" when
// the row has one, else every column (in name order) with its value, values
// that = takes as equal sharing the key.
std::string rowDedupKey(const ValueRow& row);

// A copy of the SELECT node without its LIMIT and OFFSET clauses.
NodePtr selectWithoutLimit(const Node& s);

}  // namespace velmora
