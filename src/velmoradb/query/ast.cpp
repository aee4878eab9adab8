// Syntax-tree nodes: construction by kind, text forms of the enumerations,
// the wrong-kind check and iterative teardown of large trees.
#include "velmoradb/query/ast.h"

#include <array>

#include "velmoradb/core/errors.h"

namespace velmora {

namespace {

// Expanded from the same list as NodeKind itself, so names and ordinals cannot drift apart. The
// length is written by hand: a longer list fails to compile, a shorter one leaves empty names at
// the end.
constexpr std::array<std::string_view, 100> kNodeKindNames = {
#define VELMORA_KIND_NAME(kind, fields) #kind,
    VELMORA_NODE_KINDS(VELMORA_KIND_NAME)
#undef VELMORA_KIND_NAME
};

// Indexed by the ordinal of BinOpKind, so both lists must change together: bkNotIn is 16 and finds
// "NOT IN", bkJsonContains is 27 and finds "@>".
constexpr std::array<std::string_view, 31> kBinOpTexts = {
    "+",  "-",  "*",  "/",   "%",      "**",    "//",   "=",  "!=", "<",  "<=",
    ">",  ">=", "AND", "OR", "IN",     "NOT IN", "LIKE", "ILIKE", "++", "??", ":=",
    "=>", "->", "->>", "@@", "<->",    "@>",    "<@",   "?|", "?&"};

constexpr std::array<std::string_view, 4> kUnaryTexts = {"-", "NOT", "IS NULL", "IS NOT NULL"};
constexpr std::array<std::string_view, 5> kJoinNames = {"jkInner", "jkLeft", "jkRight", "jkFull",
                                                        "jkCross"};
constexpr std::array<std::string_view, 3> kSetOpNames = {"soUnion", "soIntersect", "soExcept"};
constexpr std::array<std::string_view, 4> kGroupingNames = {"gskNone", "gskGroupingSets",
                                                            "gskRollup", "gskCube"};

template <size_t N>
std::string_view nameAt(const std::array<std::string_view, N>& names, size_t i) {
  // An ordinal past the table, possible after a cast from a raw number, gives "?" instead of
  // reading out of bounds.
  return i < N ? names[i] : std::string_view("?");
}

// Child slots of each field type; fields without nodes have none.
using SlotFn = std::function<void(NodePtr&)>;
void visit(const SlotFn& fn, NodePtr& n) { fn(n); }
void visit(const SlotFn& fn, Nodes& ns) {
  for (auto& n : ns) fn(n);
}
void visit(const SlotFn& fn, NodeSets& sets) {
  for (auto& set : sets)
    for (auto& n : set) fn(n);
}
// The condition is visited before its result, branch after branch.
void visit(const SlotFn& fn, NodePairs& pairs) {
  for (auto& p : pairs) {
    fn(p.first);
    fn(p.second);
  }
}
void visit(const SlotFn& fn, WithBindings& bindings) {
  for (auto& b : bindings) fn(b.query);
}
// Catches each field type without an overload above, such as texts, flags and literal rows, and
// does nothing. A new container of nodes needs its own overload, or its children would silently be
// passed over by forEachChild and by the teardown built on it.
template <typename T>
void visit(const SlotFn&, T&) {}

}  // namespace

std::string_view toString(NodeKind kind) { return nameAt(kNodeKindNames, static_cast<size_t>(kind)); }
std::string_view toString(BinOpKind op) { return nameAt(kBinOpTexts, static_cast<size_t>(op)); }
std::string_view toString(UnaryOpKind op) { return nameAt(kUnaryTexts, static_cast<size_t>(op)); }
std::string_view toString(JoinKind kind) { return nameAt(kJoinNames, static_cast<size_t>(kind)); }
std::string_view toString(SetOpKind kind) { return nameAt(kSetOpNames, static_cast<size_t>(kind)); }
std::string_view toString(GroupingSetsKind kind) {
  return nameAt(kGroupingNames, static_cast<size_t>(kind));
}
// A switch and not a table, because the ordinals have a gap: 0 is followed by 4. The reserved
// values give "?".
std::string_view toString(IndexKind kind) {
  switch (kind) {
    case IndexKind::ikBTree: return "ikBTree";
    case IndexKind::ikHnsw: return "ikHnsw";
    case IndexKind::ikIvfPq: return "ikIvfPq";
    case IndexKind::ikFullText: return "ikFullText";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& os, NodeKind kind) { return os << toString(kind); }
std::ostream& operator<<(std::ostream& os, BinOpKind op) { return os << toString(op); }
std::ostream& operator<<(std::ostream& os, UnaryOpKind op) { return os << toString(op); }
std::ostream& operator<<(std::ostream& os, JoinKind kind) { return os << toString(kind); }
std::ostream& operator<<(std::ostream& os, SetOpKind kind) { return os << toString(kind); }
std::ostream& operator<<(std::ostream& os, GroupingSetsKind kind) { return os << toString(kind); }
std::ostream& operator<<(std::ostream& os, IndexKind kind) { return os << toString(kind); }

namespace ast_detail {
// Reading selWhere on an nkFrom node gives "Node field selWhere belongs to nkSelect, not to
// nkFrom".
void wrongKind(NodeKind actual, NodeKind owner, const char* field) {
  throw VelmoraError("Node field " + std::string(field) + " belongs to " +
                     std::string(toString(owner)) + ", not to " + std::string(toString(actual)));
}
}  // namespace ast_detail

// Puts the payload matching the kind in place at once. The accessors count on this: they check the
// kind and then take that payload from the variant.
Node::Node(NodeKind k, int64_t ln, int64_t c) : line(ln), col(c), kind(k) {
  switch (k) {
#define VELMORA_EMPLACE(kindName, fields) \
  case NodeKind::kindName: payload_.emplace<ast_detail::kindName##Payload>(); break;
    VELMORA_NODE_KINDS(VELMORA_EMPLACE)
#undef VELMORA_EMPLACE
  }
}

void Node::forEachChild(const std::function<void(NodePtr&)>& fn) {
  switch (kind) {
#define VELMORA_VISIT_FIELD(p, type, name) visit(fn, p.name);
// One case per kind, generated from the field list, with p naming the payload that the field macro
// reads from. Kinds without fields leave p unused, hence the attribute.
#define VELMORA_VISIT_KIND(kindName, fields)                                      \
  case NodeKind::kindName: {                                                      \
    [[maybe_unused]] auto& p = std::get<ast_detail::kindName##Payload>(payload_); \
    fields(VELMORA_VISIT_FIELD, p) break;                                         \
  }
    VELMORA_NODE_KINDS(VELMORA_VISIT_KIND)
#undef VELMORA_VISIT_KIND
#undef VELMORA_VISIT_FIELD
  }
}

void Node::takeChildren(std::vector<NodePtr>& out) {
  forEachChild([&out](NodePtr& child) {
    // Moving empties the slot, so the node's own destruction later finds no child to release.
    // Sequences keep their length and hold empty entries afterwards.
    if (child) out.push_back(std::move(child));
  });
}

NodePtr Node::copy() const {
  NodePtr n = std::make_shared<Node>(kind, line, col);
  n->alias = alias;
  // Copies the containers but only the references in them. Putting another child into a slot of
  // the copy leaves the original alone, while a change inside a shared child shows in both.
  n->payload_ = payload_;
  return n;
}

// A long chain (a = 1 OR a = 2 OR ...) would otherwise be destroyed by one
// nested destructor call per level. Children this node holds alone are
// detached onto a work list first, so each destructor only ever frees a node
// whose children are already gone.
Node::~Node() {
  std::vector<NodePtr> work;
  takeChildren(work);
  // For a OR b OR c, the root puts its left OR and c on the list. c is freed first, then the left
  // OR hands over a and b before it goes, so the destructors do not nest along the chain.
  while (!work.empty()) {
    NodePtr n = std::move(work.back());
    work.pop_back();
    // A count of 1 means this list held the last reference. A node still used elsewhere, for
    // example by a copy, must keep its children; only this one reference to it is dropped.
    if (n.use_count() == 1) n->takeChildren(work);
  }
}

NodePtr newNode(NodeKind kind, int64_t line, int64_t col) {
  return std::make_shared<Node>(kind, line, col);
}

}  // namespace velmora
