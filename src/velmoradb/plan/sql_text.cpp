/*
 * Renders syntax trees as display text by building strings recursively. exprToSql dispatches on
 * the node's kind and calls itself for operands and for the first argument of a call. selectToSql
 * walks the clauses in the order SQL writes them, hands their expressions to exprToSql and leaves
 * out a clause whose node or list is absent. Both escape functions share one doubling loop and
 * return the bare content, so exprToSql puts the outer quotes on itself. Nothing is kept between
 * calls, and the trees are only read.
 */
#include "velmoradb/plan/sql_text.h"

#include "velmoradb/protocol/float_text.h"

namespace velmora {

namespace {

// Each quote is pushed a second time right after itself, so it's becomes it''s with a single quote
// as the mark. The two extra reserved bytes cover two doubled quotes before the string has to
// grow.
std::string doubled(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    out.push_back(c);
    if (c == quote) out.push_back(c);
  }
  return out;
}

// Comparisons come without spaces and the other operators with one on each side, so a test prints
// as "a"=1 but a sum as "a" + 1. The default takes the operator's text from the syntax tree's
// table: bkMod gives " % ".
std::string binOpText(BinOpKind op) {
  switch (op) {
    case BinOpKind::bkAdd: return " + ";
    case BinOpKind::bkSub: return " - ";
    case BinOpKind::bkMul: return " * ";
    case BinOpKind::bkDiv: return " / ";
    case BinOpKind::bkEq: return "=";
    case BinOpKind::bkNotEq: return "!=";
    case BinOpKind::bkLt: return "<";
    case BinOpKind::bkLtEq: return "<=";
    case BinOpKind::bkGt: return ">";
    case BinOpKind::bkGtEq: return ">=";
    case BinOpKind::bkAnd: return " AND ";
    case BinOpKind::bkOr: return " OR ";
    default: return " " + std::string(toString(op)) + " ";
  }
}

const char* joinKeyword(JoinKind kind) {
  switch (kind) {
    case JoinKind::jkLeft: return "LEFT JOIN";
    case JoinKind::jkRight: return "RIGHT JOIN";
    case JoinKind::jkFull: return "FULL JOIN";
    case JoinKind::jkCross: return "CROSS JOIN";
    default: return "INNER JOIN";
  }
}

void appendList(std::string& out, const Nodes& nodes) {
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i) out += ", ";
    out += exprToSql(nodes[i]);
  }
}

}  // namespace

std::string sqlEscapeIdent(std::string_view text) { return doubled(text, '"'); }

std::string sqlEscapeString(std::string_view text) { return doubled(text, '\''); }

std::string exprToSql(const NodePtr& node) {
  // An absent operand thus prints as nothing instead of stopping the whole text.
  if (!node) return "";
  const Node& n = *node;
  switch (n.kind) {
    case NodeKind::nkIntLit: return std::to_string(n.intVal());
    case NodeKind::nkFloatLit: return formatFloat64(n.floatVal());
    case NodeKind::nkStringLit: return "'" + sqlEscapeString(n.strVal()) + "'";
    case NodeKind::nkBoolLit: return n.boolVal() ? "true" : "false";
    case NodeKind::nkNullLit: return "null";
    case NodeKind::nkIdent: return "\"" + sqlEscapeIdent(n.identName()) + "\"";
    case NodeKind::nkStar: return "*";
    case NodeKind::nkPath: {
      std::string out;
      for (size_t i = 0; i < n.pathParts().size(); ++i) {
        if (i) out += '.';
        out += n.pathParts()[i];
      }
      return out;
    }
    case NodeKind::nkBinOp:
      // Grouping held by the tree is lost here: a product whose left operand is the sum 1 + 2 and
      // whose right operand is 3 prints as 1 + 2 * 3.
      return exprToSql(n.binLeft()) + binOpText(n.binOp()) + exprToSql(n.binRight());
    case NodeKind::nkUnaryOp:
      return std::string(toString(n.unOp())) + " " + exprToSql(n.unOperand());
    case NodeKind::nkFuncCall:
      // front() on an empty vector is undefined, so a call without arguments must leave before the
      // next line.
      if (n.funcArgs().empty()) return n.funcName() + "()";
      return n.funcName() + "(" + exprToSql(n.funcArgs().front()) + ")";
    default: return std::string(toString(n.kind));
  }
}

std::string selectToSql(const NodePtr& node) {
  // The kind is tested before any sel accessor runs, because those throw on a node of another
  // kind.
  if (!node || node->kind != NodeKind::nkSelect) return "";
  const Node& sel = *node;
  std::string out = "SELECT ";
  for (size_t i = 0; i < sel.selResult().size(); ++i) {
    if (i) out += ", ";
    const NodePtr& item = sel.selResult()[i];
    out += exprToSql(item);
    // exprToSql accepts an absent item, but the alias is read from the node itself and needs its
    // own check.
    if (item && !item->alias.empty()) out += " AS " + item->alias;
  }
  const NodePtr& from = sel.selFrom();
  if (from && from->kind == NodeKind::nkFrom && !from->fromTable().empty()) {
    out += " FROM " + from->fromTable();
    if (!from->fromAlias().empty()) out += " AS " + from->fromAlias();
  }
  for (const auto& j : sel.selJoins()) {
    // Skipped entries leave before the separating space is written, so they leave no gap in the
    // text.
    if (!j || j->kind != NodeKind::nkJoin) continue;
    out += " ";
    out += joinKeyword(j->joinKind());
    if (j->joinLateral()) {
      out += " LATERAL (subquery)";
    } else {
      const NodePtr& target = j->joinTarget();
      out += " ";
      if (target && target->kind == NodeKind::nkFrom) out += target->fromTable();
    }
    if (!j->joinAlias().empty()) out += " AS " + j->joinAlias();
    if (j->joinOn()) out += " ON " + exprToSql(j->joinOn());
  }
  // Both levels can be absent: the clause node and the expression inside it. The keyword is
  // written only when there is something to follow it.
  if (sel.selWhere() && sel.selWhere()->whereExpr()) {
    out += " WHERE " + exprToSql(sel.selWhere()->whereExpr());
  }
  if (!sel.selGroupBy().empty()) {
    out += " GROUP BY ";
    appendList(out, sel.selGroupBy());
  }
  if (sel.selHaving() && sel.selHaving()->havingExpr()) {
    out += " HAVING " + exprToSql(sel.selHaving()->havingExpr());
  }
  if (!sel.selOrderBy().empty()) {
    out += " ORDER BY ";
    for (size_t i = 0; i < sel.selOrderBy().size(); ++i) {
      if (i) out += ", ";
      const NodePtr& item = sel.selOrderBy()[i];
      out += exprToSql(item->orderByExpr());
      if (item->orderByDir()) out += " DESC";
    }
  }
  if (sel.selLimit()) {
    const NodePtr& e = sel.selLimit()->limitExpr();
    // A limit given by another kind of expression is dropped together with its keyword; the
    // literal 10 gives " LIMIT 10".
    if (e && e->kind == NodeKind::nkIntLit) out += " LIMIT " + std::to_string(e->intVal());
  }
  if (sel.selOffset()) {
    const NodePtr& e = sel.selOffset()->offsetExpr();
    if (e && e->kind == NodeKind::nkIntLit) out += " OFFSET " + std::to_string(e->intVal());
  }
  return out;
}

}  // namespace velmora
