// Generic S-expression printer of syntax trees for table-driven tests.
#include "tree_printer.h"

#include <charconv>
#include <sstream>

#include "velmoradb/core/errors.h"
#include "velmoradb/query/parser.h"

namespace velmora::testing {

namespace {

// Declared early because printing is mutually recursive: the helpers below print child nodes
// through print, which comes back to them through printBare and printGeneric.
void print(std::ostream& os, const NodePtr& n);

void printNodes(std::ostream& os, const Nodes& ns) {
  os << '[';
  for (size_t i = 0; i < ns.size(); ++i) {
    if (i) os << ' ';
    print(os, ns[i]);
  }
  os << ']';
}

// Entries are joined by spaces without quotes: UNIQUE (a, b) prints its columns as [a b].
void printTexts(std::ostream& os, const Texts& ts) {
  os << '[';
  for (size_t i = 0; i < ts.size(); ++i) os << (i ? " " : "") << ts[i];
  os << ']';
}

// The field overloads print one named field each, and the type of the accessor's result picks the
// overload. A value equal to that of a fresh node prints nothing, which keeps the expected trees
// short.
void field(std::ostream& os, const char* name, bool v) {
  if (v) os << ' ' << name;
}
void field(std::ostream& os, const char* name, int64_t v) {
  if (v != 0) os << ' ' << name << '=' << v;
}
void field(std::ostream& os, const char* name, double v) {
  if (v != 0) os << ' ' << name << '=' << v;  // no node kind carries one besides nkFloatLit
}
void field(std::ostream& os, const char* name, const std::string& v) {
  if (!v.empty()) os << ' ' << name << '=' << v;
}
void field(std::ostream& os, const char* name, const NodePtr& v) {
  if (!v) return;
  os << ' ' << name << '=';
  print(os, v);
}
void field(std::ostream& os, const char* name, const Nodes& v) {
  if (v.empty()) return;
  os << ' ' << name << '=';
  printNodes(os, v);
}
void field(std::ostream& os, const char* name, const Texts& v) {
  if (v.empty()) return;
  os << ' ' << name << '=';
  printTexts(os, v);
}
void field(std::ostream& os, const char* name, const NodeSets& v) {
  if (v.empty()) return;
  os << ' ' << name << "=[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) os << ' ';
    printNodes(os, v[i]);
  }
  os << ']';
}
void field(std::ostream& os, const char* name, const NodePairs& v) {
  if (v.empty()) return;
  os << ' ' << name << "=[";
  for (size_t i = 0; i < v.size(); ++i) {
    os << (i ? " (" : "(");
    print(os, v[i].first);
    os << ' ';
    print(os, v[i].second);
    os << ')';
  }
  os << ']';
}
// A binding prints as (name query), or as (name recursive query) when its flag is set.
void field(std::ostream& os, const char* name, const WithBindings& v) {
  if (v.empty()) return;
  os << ' ' << name << "=[";
  for (size_t i = 0; i < v.size(); ++i) {
    os << (i ? " (" : "(") << v[i].name << (v[i].recursive ? " recursive " : " ");
    print(os, v[i].query);
    os << ')';
  }
  os << ']';
}
// This non-template overload wins over the enum template below for its type, which is what lets
// gskNone stay unprinted.
void field(std::ostream& os, const char* name, GroupingSetsKind v) {
  if (v != GroupingSetsKind::gskNone) os << ' ' << name << '=' << v;
}
void printBare(std::ostream& os, const Node& n);
// Literal rows print as the literal nodes they stand for would.
void field(std::ostream& os, const char* name, const LiteralRows& rows) {
  if (rows.empty()) return;
  os << ' ' << name << "=[";
  for (size_t r = 0; r < rows.size(); ++r) {
    os << (r ? " (" : "(");
    for (size_t i = 0; i < rows[r].size(); ++i) {
      const RowLiteral& v = rows[r][i];
      // A temporary node gives each value the same text as a real literal node, so a float 1
      // becomes 1.0 here too.
      Node lit(v.kind, 0, 0);
      if (v.kind == NodeKind::nkIntLit) lit.intVal() = v.intVal;
      if (v.kind == NodeKind::nkFloatLit) lit.floatVal() = v.floatVal;
      if (v.kind == NodeKind::nkStringLit) lit.strVal() = v.strVal;
      // A row literal keeps its boolean in intVal, with nonzero meaning true.
      if (v.kind == NodeKind::nkBoolLit) lit.boolVal() = v.intVal != 0;
      if (i) os << ' ';
      printBare(os, lit);
    }
    os << ')';
  }
  os << ']';
}
// Takes the types that have no overload of their own and prints them even when their value is
// zero. An int field would land here too, since an exact match beats the conversion to int64_t,
// and its 0 would then be printed.
template <typename Enum>
void field(std::ostream& os, const char* name, Enum v) {
  os << ' ' << name << '=' << v;
}

void printGeneric(std::ostream& os, const Node& n) {
  os << '(' << n.kind;
  switch (n.kind) {
// Turns one entry of the field list into a field call that uses the accessor's name as the label.
// The overloads must all be declared above this point, or the call would not find them.
#define VELMORA_PRINT_FIELD(node, type, name) field(os, #name, node.name());
#define VELMORA_PRINT_KIND(kindName, fields) \
  case NodeKind::kindName: fields(VELMORA_PRINT_FIELD, n) break;
    // Expands to one case per node kind, so a kind added to the list prints without a change here.
    // The order of the fields in the list is the order in the output, and reordering them changes
    // the expected strings of the tests.
    VELMORA_NODE_KINDS(VELMORA_PRINT_KIND)
#undef VELMORA_PRINT_KIND
#undef VELMORA_PRINT_FIELD
  }
  os << ')';
}

// Prints a node without its alias, which print adds around it. Kinds with a short form are handled
// here, and the rest fall through to printGeneric.
void printBare(std::ostream& os, const Node& n) {
  switch (n.kind) {
    case NodeKind::nkIdent: os << n.identName(); return;
    case NodeKind::nkPath:
      for (size_t i = 0; i < n.pathParts().size(); ++i) os << (i ? "." : "") << n.pathParts()[i];
      return;
    case NodeKind::nkIntLit: os << n.intVal(); return;
    case NodeKind::nkFloatLit: {
      // Shortest round-trip text, with ".0" so that 1.0 never reads as 1.
      char buf[64];
      auto res = std::to_chars(buf, buf + sizeof buf, n.floatVal());
      std::string text(buf, res.ptr);
      // The letters cover exponents as well as inf and nan: "1" becomes "1.0", while "1e+20" and
      // "inf" stay as they are.
      if (text.find_first_of(".en") == std::string::npos) text += ".0";
      os << text;
      return;
    }
    case NodeKind::nkStringLit: os << '\'' << n.strVal() << '\''; return;
    case NodeKind::nkBoolLit: os << (n.boolVal() ? "true" : "false"); return;
    case NodeKind::nkNullLit: os << "NULL"; return;
    case NodeKind::nkStar: os << '*'; return;
    case NodeKind::nkPlaceholder: os << '?'; return;
    case NodeKind::nkBinOp:
      os << '(' << n.binOp() << ' ';
      print(os, n.binLeft());
      os << ' ';
      print(os, n.binRight());
      os << ')';
      return;
    case NodeKind::nkUnaryOp:
      os << '(' << n.unOp() << ' ';
      print(os, n.unOperand());
      os << ')';
      return;
    default: printGeneric(os, n); return;
  }
}

void print(std::ostream& os, const NodePtr& n) {
  if (!n) {
    os << "<none>";
    return;
  }
  if (n->kind == NodeKind::nkStatementList) {
    for (size_t i = 0; i < n->stmts().size(); ++i) {
      if (i) os << "; ";
      print(os, n->stmts()[i]);
    }
    return;
  }
  // The alias is wrapped around the node here, so neither printBare nor printGeneric has to know
  // about it.
  if (n->alias.empty()) {
    printBare(os, *n);
    return;
  }
  os << "(as ";
  printBare(os, *n);
  os << ' ' << n->alias << ')';
}

}  // namespace

std::string printTree(const NodePtr& node) {
  std::ostringstream os;
  print(os, node);
  return os.str();
}

NodePtr parseFirst(std::string_view text) {
  NodePtr list = parse(text);
  // Without this check, a text that holds no statement would index into an empty list.
  if (list->stmts().empty()) throw ValueError("no statement in: " + std::string(text));
  return list->stmts()[0];
}

std::string parseToTree(std::string_view text) {
  try {
    // Only a VelmoraError is turned into text; any other exception passes through to the test.
    return printTree(parse(text));
  } catch (const VelmoraError& e) {
    return std::string("error: ") + e.what();
  }
}

}  // namespace velmora::testing
