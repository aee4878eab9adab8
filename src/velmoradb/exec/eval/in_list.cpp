/*
 * Recognises a chain of equality tests against constants once per expression node and then answers
 * each row from a hashed set. evalInListChain fetches the state kept for the root node, has
 * prepare examine the tree on first use, and from then on evaluates only the shared left operand.
 * Anything prepare does not recognise leaves isList false, and the caller evaluates the chain as
 * written. Set members and row values go through the same key function, which is what lets them
 * meet in the set.
 */
#include "velmoradb/exec/eval/in_list.h"

#include <unordered_set>
#include <vector>

#include "velmoradb/exec/eval/prepared_state.h"
#include "velmoradb/exec/eval/eval_text.h"
#include "velmoradb/exec/eval/value_keys.h"
#include "velmoradb/exec/operators/row_stream.h"
#include "velmoradb/exec/rows/row_values.h"

namespace velmora {

namespace {

// Chains shorter than this are walked as written; the set pays off beyond.
constexpr size_t kMinItems = 4;

// The result of the one examination of a chain. left points into the expression tree and owns
// nothing, so the state must not outlive that tree.
struct InListState {
  bool checked = false;
  bool isList = false;
  bool negated = false;
  bool hasNull = false;
  const IRExpr* left = nullptr;
  std::unordered_set<std::string> keys;
};

// A minus sign counts as part of the constant, so an item such as -5 qualifies whether it is a
// literal or a negation over one.
bool isConstant(const IRExpr* e) {
  if (!e) return false;
  switch (e->kind) {
    case IRExprKind::irekLiteral:
      return true;
    case IRExprKind::irekUnary:
      return e->unOp == IRBinOp::irNeg && isConstant(e->unExpr.get());
    default:
      return false;
  }
}

// The same expression: lowering builds each item's left operand from the
// same syntax, so the trees match node for node.
bool sameExpr(const IRExpr* a, const IRExpr* b) {
  if (!a || !b) return a == b;
  if (a->kind != b->kind || a->resultType != b->resultType) return false;
  switch (a->kind) {
    case IRExprKind::irekField:
      return a->fieldPath == b->fieldPath;
    case IRExprKind::irekLiteral:
      // The last test treats two NaN literals as equal: only NaN differs from itself, and a plain
      // comparison would call identical trees different.
      return a->literal.kind == b->literal.kind && a->literal.boolVal == b->literal.boolVal &&
             a->literal.int64Val == b->literal.int64Val && a->literal.strVal == b->literal.strVal &&
             (a->literal.float64Val == b->literal.float64Val ||
              (a->literal.float64Val != a->literal.float64Val &&
               b->literal.float64Val != b->literal.float64Val));
    case IRExprKind::irekUnary:
      return a->unOp == b->unOp && sameExpr(a->unExpr.get(), b->unExpr.get());
    case IRExprKind::irekBinary:
      return a->binOp == b->binOp && sameExpr(a->binLeft.get(), b->binLeft.get()) &&
             sameExpr(a->binRight.get(), b->binRight.get());
    case IRExprKind::irekJsonPath:
      return a->jpKey == b->jpKey && a->jpAsText == b->jpAsText &&
             sameExpr(a->jpExpr.get(), b->jpExpr.get());
    // Other kinds count as different even when they match. That costs only the shortcut, never a
    // wrong answer.
    default:
      return false;
  }
}

// Reads the chain under `root` once: its items, left to right, must be
// `left = constant` (`left <> constant` under AND), and its first operand
// the starting constant lowering puts there.
void prepare(const IRExpr& root, const ExecutionContextPtr& ctx, InListState& s) {
  // Set before any return, so a chain that does not qualify is examined once and not again for
  // each row.
  s.checked = true;
  const bool isAnd = root.binOp == IRBinOp::irAnd;
  const IRBinOp test = isAnd ? IRBinOp::irNe : IRBinOp::irEq;
  std::vector<const IRExpr*> items;
  const IRExpr* n = &root;
  // The chain leans left: ((false OR x = 1) OR x = 2) yields the items x = 2, x = 1 and leaves n
  // at the literal false. The reversed order does not matter for a set.
  while (n && n->kind == IRExprKind::irekBinary && n->binOp == root.binOp) {
    items.push_back(n->binRight.get());
    n = n->binLeft.get();
  }
  // The start: false for IN, true for NOT IN.
  if (!n || n->kind != IRExprKind::irekLiteral || n->literal.kind != ValueKind::vkBool ||
      n->literal.boolVal != isAnd)
    return;
  if (items.size() < kMinItems) return;
  const IRExpr* left = nullptr;
  for (const IRExpr* item : items) {
    if (!item || item->kind != IRExprKind::irekBinary || item->binOp != test ||
        !isConstant(item->binRight.get()))
      return;
    if (!left) {
      left = item->binLeft.get();
      if (!left || !exprReadsOnlyRow(left)) return;
    } else if (!sameExpr(left, item->binLeft.get())) {
      return;
    }
  }
  // The items are constants, so they can be evaluated against an empty row and the result kept for
  // every later row.
  const ValueRow none;
  const EvalRow empty(none);
  std::unordered_set<std::string> keys;
  keys.reserve(items.size());
  bool hasNull = false;
  for (const IRExpr* item : items) {
    std::string text = evalTextExpr(item->binRight.get(), ctx, empty);
    if (text == kNullText) {
      hasNull = true;
    } else {
      keys.insert(numberAwareKey(text));
    }
  }
  // The state is filled only after all items were evaluated. If one throws, isList is still false
  // and later rows take the chain as written.
  s.keys = std::move(keys);
  s.hasNull = hasNull;
  s.left = left;
  s.negated = isAnd;
  s.isList = true;
}

}  // namespace

bool evalInListChain(const IRExpr& root, const ExecutionContextPtr& ctx, const EvalRow& row,
                     std::string& out) {
  // Other operators leave before any state is created for the node.
  if (root.binOp != IRBinOp::irOr && root.binOp != IRBinOp::irAnd) return false;
  InListState& s = nodeState<InListState>(root);
  if (!s.checked) prepare(root, ctx, s);
  if (!s.isList) return false;
  const std::string value = evalTextExpr(s.left, ctx, row);
  // Every item compares as NULL with a NULL value.
  if (value == kNullText) {
    out = std::string(kNullText);
    return true;
  }
  const bool found = s.keys.count(numberAwareKey(value)) > 0;
  // For x NOT IN (1, 2, 3, NULL), x = 1 is found and gives "false", while x = 5 is not found and
  // gives NULL, because the comparison with the NULL item stays undecided. Without the NULL item,
  // x = 5 gives "true".
  if (found) {
    out = s.negated ? "false" : "true";
  } else if (s.hasNull) {
    out = std::string(kNullText);
  } else {
    out = s.negated ? "true" : "false";
  }
  return true;
}

}  // namespace velmora
