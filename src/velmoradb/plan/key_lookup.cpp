// Usable comparisons of a WHERE clause.
#include "velmoradb/plan/key_lookup.h"

namespace velmora {

namespace {

bool isRange(BinOpKind op) {
  return op == BinOpKind::bkLt || op == BinOpKind::bkLtEq || op == BinOpKind::bkGt || op == BinOpKind::bkGtEq;
}

// A bare column compared with a literal, or false.
bool columnAndLiteral(const Node& n, KeyCondition& out) {
  const NodePtr& l = n.binLeft();
  const NodePtr& r = n.binRight();
  if (!l || !r || l->kind != NodeKind::nkIdent || l->identName().find('.') != std::string::npos) return false;
  out.column = l->identName();
  out.op = n.binOp();
  if (r->kind == NodeKind::nkStringLit) {
    out.text = r->strVal();
    out.fromInteger = false;
    return true;
  }
  if (r->kind == NodeKind::nkIntLit) {
    out.text = std::to_string(r->intVal());
    out.fromInteger = true;
    return true;
  }
  return false;
}

}  // namespace

void collectEq(const NodePtr& expr, std::vector<KeyCondition>& equalities, KeyCondition& range) {
  // An explicit stack keeps long AND chains from nesting calls; right sides
  // wait while the left side is walked, so conjuncts come in text order.
  std::vector<const Node*> todo{expr.get()};
  while (!todo.empty()) {
    const Node* n = todo.back();
    todo.pop_back();
    if (!n || n->kind != NodeKind::nkBinOp) continue;
    if (n->binOp() == BinOpKind::bkAnd) {
      todo.push_back(n->binRight().get());
      todo.push_back(n->binLeft().get());
      continue;
    }
    KeyCondition c;
    if (n->binOp() == BinOpKind::bkEq && columnAndLiteral(*n, c)) {
      equalities.push_back(std::move(c));
    } else if (isRange(n->binOp()) && columnAndLiteral(*n, c)) {
      range = std::move(c);
    }
  }
}

}  // namespace velmora
