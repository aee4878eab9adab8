#include "velmoradb/plan/bind_params.h"

#include <algorithm>
#include <string>

#include "velmoradb/core/errors.h"
#include "velmoradb/protocol/float_text.h"

namespace velmora {

namespace {

// The child slots of a node in source order. Field order is source order for
// every kind but INSERT, whose RETURNING list is written after ON CONFLICT.
std::vector<NodePtr*> childSlots(Node& n) {
  std::vector<NodePtr*> slots;
  n.forEachChild([&slots](NodePtr& child) { slots.push_back(&child); });
  if (n.kind == NodeKind::nkInsert && !n.insReturning().empty()) {
    const NodePtr* first = n.insReturning().data();
    const NodePtr* last = first + n.insReturning().size();
    std::stable_partition(slots.begin(), slots.end(), [&](NodePtr* s) { return s < first || s >= last; });
  }
  return slots;
}

std::string vectorText(const std::vector<float>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    out += formatFloat32(v[i]);
  }
  out += ']';
  return out;
}

NodePtr literalFor(const WireValue& v, const Node& placeholder) {
  NodePtr lit;
  switch (v.kind()) {
    case FieldKind::fkNull: lit = newNode(NodeKind::nkNullLit); break;
    case FieldKind::fkBool:
      lit = newNode(NodeKind::nkBoolLit);
      lit->boolVal() = v.boolVal();
      break;
    case FieldKind::fkInt8:
    case FieldKind::fkInt16:
    case FieldKind::fkInt32:
    case FieldKind::fkInt64:
      lit = newNode(NodeKind::nkIntLit);
      lit->intVal() = v.kind() == FieldKind::fkInt8    ? v.int8Val()
                      : v.kind() == FieldKind::fkInt16 ? v.int16Val()
                      : v.kind() == FieldKind::fkInt32 ? v.int32Val()
                                                       : v.int64Val();
      break;
    case FieldKind::fkFloat32:
    case FieldKind::fkFloat64:
      lit = newNode(NodeKind::nkFloatLit);
      lit->floatVal() = v.kind() == FieldKind::fkFloat32 ? static_cast<double>(v.float32Val()) : v.float64Val();
      break;
    case FieldKind::fkString:
      lit = newNode(NodeKind::nkStringLit);
      lit->strVal() = v.strVal();
      break;
    case FieldKind::fkJson:
      lit = newNode(NodeKind::nkStringLit);
      lit->strVal() = v.jsonVal();
      break;
    case FieldKind::fkVector:
      lit = newNode(NodeKind::nkStringLit);
      lit->strVal() = vectorText(v.vecVal());
      break;
    default:
      throw ValueError("Unsupported parameter kind: " + std::string(toString(v.kind())));
  }
  lit->alias = placeholder.alias;
  return lit;
}

[[noreturn]] void countMismatch(size_t placeholders, size_t values) {
  throw ValueError("Statement has " + std::to_string(placeholders) + " placeholders but " + std::to_string(values) +
                   " values were given");
}

}  // namespace

size_t countPlaceholders(const NodePtr& ast) {
  size_t count = 0;
  // An explicit stack: long operator chains would nest too deep for recursion.
  std::vector<Node*> stack;
  if (ast) stack.push_back(ast.get());
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (n->kind == NodeKind::nkPlaceholder) {
      ++count;
      continue;
    }
    // The visit only reads the slots.
    n->forEachChild([&stack](NodePtr& child) {
      if (child) stack.push_back(child.get());
    });
  }
  return count;
}

NodePtr bindParams(const NodePtr& ast, const std::vector<WireValue>& params) {
  const size_t placeholders = countPlaceholders(ast);
  if (placeholders != params.size()) countMismatch(placeholders, params.size());
  if (placeholders == 0) return ast;
  NodePtr root = ast;
  size_t cursor = 0;
  // Pre-order over slots of the rebuilt tree: each node reached is replaced
  // by a copy whose child slots are visited left to right, so placeholders
  // take values in source order and the caller's nodes are never written.
  std::vector<NodePtr*> stack{&root};
  while (!stack.empty()) {
    NodePtr* slot = stack.back();
    stack.pop_back();
    if (!*slot) continue;
    if ((*slot)->kind == NodeKind::nkPlaceholder) {
      *slot = literalFor(params[cursor++], **slot);
      continue;
    }
    *slot = (*slot)->copy();
    std::vector<NodePtr*> children = childSlots(**slot);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return root;
}

}  // namespace velmora
