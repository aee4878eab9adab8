// Set operations.
#include "velmoradb/exec/statements/set_ops.h"

#include <unordered_map>
#include <unordered_set>

#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/execute.h"
#include "velmoradb/exec/eval/value_keys.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/statements/select_stmt.h"
#include "velmoradb/exec/operators/sort_compare.h"
#include "velmoradb/plan/lower_expr.h"

namespace velmora {

namespace {

// The clauses written after the last operand, which the parser attaches to it.
struct Trailing {
  Nodes orderBy;
  NodePtr limit;
  NodePtr offset;
  bool any() const { return !orderBy.empty() || limit || offset; }
};

// The set operation with the last operand's trailing clauses taken off into
// `trailing`; the tree is copied along the right edge only.
NodePtr liftTrailing(const NodePtr& n, Trailing& trailing) {
  if (!n) return n;
  if (n->kind == NodeKind::nkSetOp) {
    NodePtr right = liftTrailing(n->setOpRight(), trailing);
    if (right == n->setOpRight()) return n;
    NodePtr c = newNode(NodeKind::nkSetOp, n->line, n->col);
    c->setOpKind() = n->setOpKind();
    c->setOpAll() = n->setOpAll();
    c->setOpLeft() = n->setOpLeft();
    c->setOpRight() = right;
    return c;
  }
  if (n->kind != NodeKind::nkSelect) return n;
  Trailing t{n->selOrderBy(), n->selLimit(), n->selOffset()};
  if (!t.any()) return n;
  trailing = std::move(t);
  NodePtr c = selectWithoutLimit(*n);
  c->selOrderBy().clear();
  return c;
}

// The row's values in column position, as one key: values that = and
// GROUP BY take as equal ('05' and 5) share it, NULLs are equal to each
// other and differ from every value.
std::string positionKey(const ValueRow& row, const std::vector<std::string>& columns) {
  std::string key;
  for (const auto& c : columns) {
    auto it = row.find(c);
    appendValueKey(key, it == row.end() ? Value() : it->second);
  }
  return key;
}

// The row under the result's column names, by position.
ValueRow renamed(ValueRow&& row, const std::vector<std::string>& from, const std::vector<std::string>& to) {
  if (from == to) return std::move(row);
  ValueRow out;
  for (size_t i = 0; i < from.size() && i < to.size(); ++i) {
    auto it = row.find(from[i]);
    out.insert_or_assign(to[i], it == row.end() ? Value() : it->second);
  }
  return out;
}

std::string operatorName(const Node& n) {
  switch (n.setOpKind()) {
    case SetOpKind::soUnion: return "UNION";
    case SetOpKind::soIntersect: return "INTERSECT";
    case SetOpKind::soExcept: return "EXCEPT";
  }
  return "UNION";
}

std::vector<ValueRow> combine(const Node& op, std::vector<ValueRow> left, const std::vector<std::string>& leftCols,
                              std::vector<ValueRow> right, const std::vector<std::string>& rightCols) {
  std::vector<ValueRow> out;
  const bool all = op.setOpAll();
  switch (op.setOpKind()) {
    case SetOpKind::soUnion: {
      if (all) {
        out = std::move(left);
        out.reserve(out.size() + right.size());
        for (auto& r : right) out.push_back(renamed(std::move(r), rightCols, leftCols));
        return out;
      }
      std::unordered_set<std::string> seen;
      seen.reserve(left.size() + right.size());
      out.reserve(left.size() + right.size());
      for (auto& l : left)
        if (seen.insert(positionKey(l, leftCols)).second) out.push_back(std::move(l));
      for (auto& r : right)
        if (seen.insert(positionKey(r, rightCols)).second) out.push_back(renamed(std::move(r), rightCols, leftCols));
      return out;
    }
    case SetOpKind::soIntersect:
    case SetOpKind::soExcept: {
      std::unordered_map<std::string, int64_t> counts;
      for (const auto& r : right) ++counts[positionKey(r, rightCols)];
      const bool intersect = op.setOpKind() == SetOpKind::soIntersect;
      std::unordered_set<std::string> emitted;
      for (auto& l : left) {
        std::string key = positionKey(l, leftCols);
        auto it = counts.find(key);
        bool onRight = it != counts.end() && it->second > 0;
        if (all) {
          // INTERSECT ALL: min(m, n) copies; EXCEPT ALL: m - n copies.
          if (onRight) --it->second;
          if (onRight == intersect) out.push_back(std::move(l));
        } else if (onRight == intersect && emitted.insert(key).second) {
          out.push_back(std::move(l));
        }
      }
      return out;
    }
  }
  return out;
}

int64_t countOf(const ExecutionContextPtr& ctx, const NodePtr& e) {
  if (!e) return -1;
  std::string text = valueToString(evalExpr(lowerExpr(e), ctx, ValueRow{}));
  int64_t n = 0;
  try {
    n = std::stoll(text);
  } catch (const std::exception&) {
    throw ValueError("LIMIT and OFFSET need an integer, got '" + text + "'");
  }
  return n;
}

// One ORDER BY key of the whole result: a position (1-based) names that
// result column; anything else reads the result rows, whose columns carry
// the result's names.
IRExprPtr resultOrderKey(const NodePtr& key, const std::vector<std::string>& columns) {
  if (!key || key->kind != NodeKind::nkIntLit) return lowerExpr(key);
  const int64_t n = key->intVal();
  if (n < 1 || static_cast<uint64_t>(n) > columns.size())
    throw ValueError("ORDER BY position " + std::to_string(n) + " is not in the select list");
  IRExprPtr column = newIRExpr(IRExprKind::irekField, FieldKind::fkString);
  column->fieldPath = {columns[static_cast<size_t>(n - 1)]};
  return column;
}

void applyTrailing(const ExecutionContextPtr& ctx, const Trailing& t,
                   const std::vector<std::string>& columns, std::vector<ValueRow>& rows) {
  if (!t.orderBy.empty()) {
    IRExprs keys;
    std::vector<bool> descending;
    for (const auto& item : t.orderBy) {
      keys.push_back(resultOrderKey(item->orderByExpr(), columns));
      descending.push_back(item->orderByDir());
    }
    stableMergeSort(rows, [&](const ValueRow& a, const ValueRow& b) {
      return compareRowsByOrder(keys, descending, ctx, a, b);
    });
  }
  if (t.limit || t.offset) {
    int64_t offset = t.offset ? countOf(ctx, t.offset->offsetExpr()) : 0;
    int64_t limit = t.limit ? countOf(ctx, t.limit->limitExpr()) : -1;
    rows = sliceRows(std::move(rows), offset, limit >= 0, limit);
  }
}

}  // namespace

void executeSetOp(const ExecutionContextPtr& ctx, const NodePtr& stmt, ExecResult& out) {
  Trailing trailing;
  NodePtr top = liftTrailing(stmt, trailing);
  // Chains lean to the left; walking the left edge runs a long chain as a
  // loop rather than one nested statement per operand.
  std::vector<const Node*> spine;
  NodePtr first = top;
  while (first && first->kind == NodeKind::nkSetOp) {
    spine.push_back(first.get());
    first = first->setOpLeft();
  }
  ExecResult acc = runNested(ctx, first);
  if (!acc.success) {
    out = errResult(acc.message);
    return;
  }
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
    const Node& op = **it;
    ExecResult right = runNested(ctx, op.setOpRight());
    if (!right.success) {
      out = errResult(right.message);
      return;
    }
    if (acc.columns.size() != right.columns.size()) {
      out = errResult("The two sides of " + operatorName(op) + " have different numbers of columns: " +
                      std::to_string(acc.columns.size()) + " and " + std::to_string(right.columns.size()));
      return;
    }
    acc.rows = combine(op, std::move(acc.rows), acc.columns, std::move(right.rows), right.columns);
  }
  applyTrailing(ctx, trailing, acc.columns, acc.rows);
  out = okResult(std::move(acc.rows), std::move(acc.columns), 0, "", {});
}

}  // namespace velmora
