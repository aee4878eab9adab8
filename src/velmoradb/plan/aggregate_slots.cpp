#include "velmoradb/plan/aggregate_slots.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace velmora {

namespace {

// The direct child expressions of a node that belong to the same query level
// (E is IRExpr or const IRExpr).
template <typename E, typename F>
void forEachLevelChild(E& e, F&& f) {
  for (auto* child : {&e.unExpr, &e.binLeft, &e.binRight, &e.irCastExpr, &e.cond, &e.thenExpr,
                                 &e.elseExpr, &e.jpExpr}) {
    if (*child) f(*child);
  }
  for (const auto& list : {&e.irFuncArgs, &e.wfArgs, &e.wfPartition, &e.wfOrderBy}) {
    for (auto& x : *list) {
      if (x) f(x);
    }
  }
}

void appendPart(std::string& out, const std::string& part) {
  out += std::to_string(part.size());
  out += ':';
  out += part;
}

void appendList(std::string& out, const IRExprs& list) {
  out += '[';
  for (const auto& x : list) appendPart(out, exprStructureKey(x.get()));
  out += ']';
}

}  // namespace

bool containsAggregate(const IRExprPtr& root) {
  // A stack: IN lists lower to long chains.
  std::vector<const IRExpr*> todo{root.get()};
  while (!todo.empty()) {
    const IRExpr* e = todo.back();
    todo.pop_back();
    if (!e) continue;
    if (e->kind == IRExprKind::irekAggregate) return true;
    forEachLevelChild(*e, [&](const IRExprPtr& c) { todo.push_back(c.get()); });
  }
  return false;
}

std::string exprStructureKey(const IRExpr* e) {
  if (!e) return "-";
  std::string out = std::to_string(static_cast<int>(e->kind));
  out += '(';
  switch (e->kind) {
    case IRExprKind::irekLiteral:
      out += std::to_string(static_cast<int>(e->literal.kind));
      appendPart(out, e->literal.kind == ValueKind::vkString    ? e->literal.strVal
                      : e->literal.kind == ValueKind::vkInt64   ? std::to_string(e->literal.int64Val)
                      : e->literal.kind == ValueKind::vkFloat64 ? std::to_string(e->literal.float64Val)
                      : e->literal.kind == ValueKind::vkBool    ? std::string(e->literal.boolVal ? "t" : "f")
                                                                : std::string());
      break;
    case IRExprKind::irekField:
      for (const auto& p : e->fieldPath) appendPart(out, p);
      break;
    case IRExprKind::irekUnary:
      out += std::to_string(static_cast<int>(e->unOp));
      appendPart(out, exprStructureKey(e->unExpr.get()));
      break;
    case IRExprKind::irekBinary:
      out += std::to_string(static_cast<int>(e->binOp));
      appendPart(out, exprStructureKey(e->binLeft.get()));
      appendPart(out, exprStructureKey(e->binRight.get()));
      break;
    case IRExprKind::irekAggregate:
      out += std::to_string(static_cast<int>(e->aggOp));
      out += e->aggDistinct ? 'd' : 'a';
      appendList(out, e->aggArgs);
      appendPart(out, exprStructureKey(e->aggFilter.get()));
      break;
    case IRExprKind::irekFuncCall:
      appendPart(out, e->irFunc);
      appendList(out, e->irFuncArgs);
      break;
    case IRExprKind::irekConditional:
      appendPart(out, exprStructureKey(e->cond.get()));
      appendPart(out, exprStructureKey(e->thenExpr.get()));
      appendPart(out, exprStructureKey(e->elseExpr.get()));
      break;
    case IRExprKind::irekJsonPath:
      appendPart(out, exprStructureKey(e->jpExpr.get()));
      appendPart(out, e->jpKey);
      out += e->jpAsText ? 't' : 'j';
      break;
    case IRExprKind::irekWindowFunc:
      appendPart(out, e->wfName);
      appendList(out, e->wfArgs);
      appendList(out, e->wfPartition);
      appendList(out, e->wfOrderBy);
      for (bool d : e->wfOrderDirs) out += d ? 'D' : 'A';
      appendPart(out, e->wfFrameMode + "|" + e->wfFrameStart + "|" + e->wfFrameEnd);
      break;
    case IRExprKind::irekExists:
    case IRExprKind::irekSubquery:
      // Subqueries are told apart by identity: two of them never share a slot.
      out += std::to_string(reinterpret_cast<uintptr_t>(e));
      break;
    default:
      break;
  }
  out += ')';
  return out;
}

namespace {

// Gives every call of `kind` the slot of the first structurally equal call
// (written into the member `slot`), without walking into the calls.
IRExprs assignSlots(const std::vector<IRExprPtr*>& roots, IRExprKind kind, int64_t IRExpr::*slot) {
  IRExprs calls;
  std::unordered_map<std::string, int64_t> byKey;
  std::vector<const IRExprPtr*> todo;
  // Roots are visited in order, each depth first from its left operand, so
  // slots follow the order in which the calls are written.
  for (auto r = roots.rbegin(); r != roots.rend(); ++r) {
    if (*r && **r) todo.push_back(*r);
  }
  std::vector<const IRExprPtr*> children;
  while (!todo.empty()) {
    const IRExprPtr& e = *todo.back();
    todo.pop_back();
    if (e->kind == kind) {
      auto [it, fresh] = byKey.try_emplace(exprStructureKey(e.get()), static_cast<int64_t>(calls.size()));
      if (fresh) calls.push_back(e);
      (*e).*slot = it->second;
      continue;
    }
    children.clear();
    forEachLevelChild(*e, [&](const IRExprPtr& c) { children.push_back(&c); });
    for (auto c = children.rbegin(); c != children.rend(); ++c) todo.push_back(*c);
  }
  return calls;
}

}  // namespace

IRExprs assignAggregateSlots(const std::vector<IRExprPtr*>& roots) {
  return assignSlots(roots, IRExprKind::irekAggregate, &IRExpr::aggSlot);
}

IRExprs assignWindowSlots(const std::vector<IRExprPtr*>& roots) {
  return assignSlots(roots, IRExprKind::irekWindowFunc, &IRExpr::wfSlot);
}

bool isComputedGroupKey(const IRExpr* key) {
  return key && key->kind != IRExprKind::irekField && key->kind != IRExprKind::irekLiteral;
}

std::string groupKeyColumn(const IRExpr& key) { return "$group_" + exprStructureKey(&key); }

namespace {

// The node's kind and operator: a cheap first test before its structure
// key, which walks the whole subtree.
int64_t nodeShape(const IRExpr& e) {
  const int64_t op = e.kind == IRExprKind::irekBinary ? static_cast<int64_t>(e.binOp)
                     : e.kind == IRExprKind::irekUnary ? static_cast<int64_t>(e.unOp)
                                                       : 0;
  return static_cast<int64_t>(e.kind) * 1024 + op;
}

}  // namespace

void useGroupKeyColumns(const std::vector<IRExprPtr*>& roots, const std::vector<const IRExpr*>& keys) {
  std::unordered_map<std::string, const IRExpr*> byKey;
  std::unordered_set<int64_t> shapes;
  for (const IRExpr* k : keys) {
    if (!isComputedGroupKey(k)) continue;
    byKey.try_emplace(exprStructureKey(k), k);
    shapes.insert(nodeShape(*k));
  }
  if (byKey.empty()) return;
  std::vector<IRExprPtr*> todo;
  for (IRExprPtr* r : roots) {
    if (r && *r) todo.push_back(r);
  }
  while (!todo.empty()) {
    IRExprPtr& e = *todo.back();
    todo.pop_back();
    // An aggregate's arguments read the input rows, not the group row.
    if (e->kind == IRExprKind::irekAggregate) continue;
    auto it = shapes.count(nodeShape(*e)) ? byKey.find(exprStructureKey(e.get())) : byKey.end();
    if (it != byKey.end()) {
      // The column holds the key's value as the key gave it; it reads back
      // by its form, like a stored column, whatever type lowering guessed
      // for the key (a JSON path or a CASE has none that fits every row).
      IRExprPtr ref = newIRExpr(IRExprKind::irekField, FieldKind::fkString);
      ref->fieldPath = {groupKeyColumn(*it->second)};
      e = std::move(ref);
      continue;
    }
    forEachLevelChild(*e, [&](IRExprPtr& c) { todo.push_back(&c); });
  }
}

void replaceBareColumns(const std::vector<IRExprPtr*>& roots,
                        const std::function<IRExprPtr(const std::string&)>& replacement) {
  std::vector<IRExprPtr*> todo;
  for (IRExprPtr* r : roots) {
    if (r && *r) todo.push_back(r);
  }
  while (!todo.empty()) {
    IRExprPtr& e = *todo.back();
    todo.pop_back();
    if (e->kind == IRExprKind::irekAggregate) continue;
    if (e->kind == IRExprKind::irekField && e->fieldPath.size() == 1) {
      if (IRExprPtr with = replacement(e->fieldPath[0])) e = std::move(with);
      continue;
    }
    forEachLevelChild(*e, [&](IRExprPtr& c) { todo.push_back(&c); });
  }
}

std::string windowSlotColumn(const IRExpr& window) { return "$win_" + std::to_string(window.wfSlot); }

std::string aggregateSlotColumn(const IRExpr& agg) {
  return "$agg_" + std::string(toString(agg.aggOp)) + "_" + std::to_string(agg.aggSlot);
}

}  // namespace velmora
