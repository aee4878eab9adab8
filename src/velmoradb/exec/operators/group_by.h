// The group-by node: the input divided into groups per grouping set (plain
// GROUP BY, GROUPING SETS, ROLLUP, CUBE, or the whole input as one group),
// one group row per group with key, copied and aggregate columns, HAVING.
#pragma once

#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// Most keys a CUBE may list (it makes 2^n grouping sets).
inline constexpr size_t kMaxCubeKeys = 12;

// The grouping sets of the node in output order, each a list of key
// expressions: plain GROUP BY one set of all keys (the empty set without
// keys), ROLLUP the n + 1 prefixes longest first, CUBE all 2^n subsets
// (keys in their written order), GROUPING SETS as written. A CUBE of more
// than kMaxCubeKeys keys raises ValueError.
std::vector<std::vector<const IRExpr*>> expandGroupingSets(const IRPlan& plan);

// The rows of the node. Groups leave in order of first appearance, grouping
// set after grouping set. A group row holds the columns of its group's first
// row, then its key columns (a key column reference's last name, typed),
// NULL under every key column the set rolls up, and the text of each
// aggregate slot. An empty input forms no group, except for the empty set,
// which gives one row over no rows. HAVING keeps rows whose value is true.
std::vector<ValueRow> execGroupByNode(const ExecutionContextPtr& ctx, const IRPlan& plan);

}  // namespace velmora
