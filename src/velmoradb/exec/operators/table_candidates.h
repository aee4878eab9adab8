// The candidate rows of a SELECT's one FROM table, from the index roads its
// WHERE clause allows: one choice for a statement of its own and for a plan
// run as a subquery (IN, EXISTS, a scalar subquery), so both read the same
// rows in the same order as a scan would give the plan.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// The candidate rows of the FROM table of `select`, whose plan is `plan`:
// those of its index path (point lookups, composite keys, ranges on a
// one-column index), else those of its IN-subquery path; nothing when the
// table is scanned.
std::optional<std::vector<ValueRow>> tableCandidateRows(const ExecutionContextPtr& ctx,
                                                        const Node& select, const IRPlan& plan);

// While it lives, the scan of `plan`, a SELECT's plan run as a subquery,
// reads the candidate rows its statement's index roads give instead of the
// whole table, when they serve; otherwise the plan is left as it is. The
// rows are bound under a name of their own for each nesting of subqueries,
// and the scan is pointed back at its table on every exit.
class SubqueryCandidates {
 public:
  SubqueryCandidates(const ExecutionContextPtr& ctx, const IRPlanPtr& plan);
  ~SubqueryCandidates();
  SubqueryCandidates(const SubqueryCandidates&) = delete;
  SubqueryCandidates& operator=(const SubqueryCandidates&) = delete;

 private:
  const ExecutionContextPtr& ctx_;
  IRPlan* scan_ = nullptr;
  std::string table_;
  std::string alias_;
  std::string bound_;
};

// The setting that keeps plans run as subqueries scanning their table
// ("scan"); used to compare the answers of both roads.
inline constexpr const char* kSubqueryIndexSetting = "subquery_index_path";

}  // namespace velmora
