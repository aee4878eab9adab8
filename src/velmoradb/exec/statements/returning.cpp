// RETURNING lists.
#include "velmoradb/exec/statements/returning.h"

#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/plan/lower_expr.h"

namespace velmora {

void evaluateReturning(const ExecutionContextPtr& ctx, const Nodes& items, const TableDef& def,
                       const std::vector<ValueRow>& rows, ExecResult& out) {
  std::vector<std::string> names;
  bool star = false;
  for (size_t i = 0; i < items.size(); ++i) {
    const NodePtr& n = items[i];
    if (n->kind == NodeKind::nkIdent) {
      names.push_back(n->identName());
    } else if (n->kind == NodeKind::nkStar) {
      names.push_back("*");
      star = true;
    } else if (!n->alias.empty()) {
      names.push_back(n->alias);
    } else {
      // The number is the item's position from 0, counting all items: in `RETURNING id, a + 1` the
      // second column is "col1".
      names.push_back("col" + std::to_string(i));
    }
  }
  // Each item is lowered once and reused for every row. A star gets a null entry, which keeps
  // `exprs` and `names` aligned by index.
  std::vector<IRExprPtr> exprs;
  for (const auto& n : items) exprs.push_back(n->kind == NodeKind::nkStar ? nullptr : lowerExpr(n));
  for (const auto& in : rows) {
    ValueRow result;
    for (size_t i = 0; i < items.size(); ++i) {
      // The null expression marks a real star, so an expression merely aliased "*" is still
      // evaluated.
      if (names[i] == "*" && !exprs[i]) {
        for (const auto& cell : in) result[cell.first] = cell.second;
      } else {
        // Cells are keyed by name, so of two items with the same name the later one's value stays.
        result[names[i]] = evalExpr(exprs[i], ctx, in);
      }
    }
    out.rows.push_back(std::move(result));
  }
  if (star) {
    for (const auto& c : def.columns) out.columns.push_back(c.name);
  } else {
    out.columns = names;
  }
}

}  // namespace velmora
