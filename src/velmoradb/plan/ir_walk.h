// A walk over an expression tree that keeps its own stack instead of nesting
// calls, so that AND/OR chains of any length are read without running out of
// stack.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "velmoradb/plan/ir.h"

namespace velmora {

// What a walkExpr visitor answers for the node it was given.
enum class IRWalk : uint8_t {
  irwChildren,  // go on, into the node's child expressions
  irwSkip,      // go on, but not into this node's children
  irwStop,      // end the walk here
};

inline const char* toString(IRWalk w) {
  switch (w) {
    case IRWalk::irwChildren:
      return "irwChildren";
    case IRWalk::irwSkip:
      return "irwSkip";
    case IRWalk::irwStop:
      return "irwStop";
  }
  return "?";
}
inline std::ostream& operator<<(std::ostream& os, IRWalk w) { return os << toString(w); }

// Calls visit(node) for `root` and every expression below it that forEachChild
// reaches (subquery plans are not entered): each node before its children,
// and of a node's children the last first. Null roots are skipped. False when
// the visitor stopped the walk, true when it ran to the end.
template <typename Visit>
bool walkExpr(const IRExpr* root, Visit&& visit) {
  std::vector<const IRExpr*> stack{root};
  while (!stack.empty()) {
    const IRExpr* e = stack.back();
    stack.pop_back();
    if (!e) continue;
    switch (visit(*e)) {
      case IRWalk::irwStop:
        return false;
      case IRWalk::irwSkip:
        break;
      case IRWalk::irwChildren:
        forEachChild(*e, [&](const IRExpr& c) { stack.push_back(&c); });
        break;
    }
  }
  return true;
}

}  // namespace velmora
