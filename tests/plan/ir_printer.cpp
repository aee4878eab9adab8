#include "ir_printer.h"

#include <sstream>

#include "velmoradb/protocol/float_text.h"
#include "velmoradb/query/parser.h"

namespace velmora::testing {

namespace {

// Declared ahead of their definitions because the recursion is mutual: exprs and exprBody call
// expr, and exprBody calls plan for subqueries.
void expr(std::ostream& os, const IRExprPtr& e, bool types);
void plan(std::ostream& os, const IRPlanPtr& p);

// The separator is written before each element but the first, so an empty list gives [] and two
// fields give [a b] with no trailing space.
void exprs(std::ostream& os, const IRExprs& list, bool types) {
  os << '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) os << ' ';
    expr(os, list[i], types);
  }
  os << ']';
}

void texts(std::ostream& os, const std::vector<std::string>& list) {
  os << '[';
  for (size_t i = 0; i < list.size(); ++i) os << (i ? " " : "") << list[i];
  os << ']';
}

// Prints the stored bits without interpreting them. Their sense differs by caller: ORDER BY a
// DESC, b gives dirs=[T F] in a window, where T marks descending, while a Sort node for a DESC
// gives [F], where T marks ascending.
void flags(std::ostream& os, const std::vector<bool>& list) {
  os << '[';
  for (size_t i = 0; i < list.size(); ++i) os << (i ? " " : "") << (list[i] ? "T" : "F");
  os << ']';
}

// Strings go between quotes unescaped, so the value it's prints as 'it's'. The result is meant for
// comparison in tests, not for parsing back. Floats use the library's own formatter, which keeps
// the text independent of the stream's precision setting.
void literal(std::ostream& os, const IRLiteral& l) {
  switch (l.kind) {
    case ValueKind::vkNull: os << "NULL"; break;
    case ValueKind::vkBool: os << (l.boolVal ? "true" : "false"); break;
    case ValueKind::vkInt64: os << l.int64Val; break;
    case ValueKind::vkFloat64: os << formatFloat64(l.float64Val); break;
    case ValueKind::vkString: os << '\'' << l.strVal << '\''; break;
    default: os << "<literal?>"; break;
  }
}

void exprBody(std::ostream& os, const IRExpr& e, bool types) {
  switch (e.kind) {
    case IRExprKind::irekLiteral: literal(os, e.literal); return;
    case IRExprKind::irekField:
      // Joins the path with dots, so the parts t and a print as t.a and a single part prints bare.
      for (size_t i = 0; i < e.fieldPath.size(); ++i) os << (i ? "." : "") << e.fieldPath[i];
      return;
    case IRExprKind::irekUnary:
      os << '(' << e.unOp << ' ';
      expr(os, e.unExpr, types);
      os << ')';
      return;
    case IRExprKind::irekBinary:
      os << '(' << e.binOp << ' ';
      expr(os, e.binLeft, types);
      os << ' ';
      expr(os, e.binRight, types);
      os << ')';
      return;
    case IRExprKind::irekAggregate:
      os << '(' << e.aggOp;
      if (e.aggDistinct) os << " DISTINCT";
      for (const auto& a : e.aggArgs) {
        os << ' ';
        expr(os, a, types);
      }
      // Optional parts are written only when set, which lets expected texts for plain aggregates
      // stay as short as (irSum x).
      if (e.aggFilter) {
        os << " FILTER=";
        expr(os, e.aggFilter, types);
      }
      os << ')';
      return;
    case IRExprKind::irekFuncCall:
      os << "(call " << e.irFunc;
      for (const auto& a : e.irFuncArgs) {
        os << ' ';
        expr(os, a, types);
      }
      os << ')';
      return;
    case IRExprKind::irekExists:
      os << "(exists ";
      // A plan takes no `types` flag. With types on, the subquery expression itself still gets a
      // suffix from expr, but nothing inside its plan does.
      plan(os, e.existsSubquery);
      os << ')';
      return;
    case IRExprKind::irekSubquery:
      os << "(subquery ";
      plan(os, e.subqueryPlan);
      os << ')';
      return;
    case IRExprKind::irekConditional:
      os << "(if ";
      expr(os, e.cond, types);
      os << ' ';
      expr(os, e.thenExpr, types);
      os << ' ';
      expr(os, e.elseExpr, types);
      os << ')';
      return;
    case IRExprKind::irekStar: os << '*'; return;
    case IRExprKind::irekJsonPath:
      os << '(' << (e.jpAsText ? "->> " : "-> ");
      // The base expression comes before the key, so chains nest from the inside out:
      // doc->'k'->>'j' prints as (->> (-> doc 'k') 'j').
      expr(os, e.jpExpr, types);
      os << " '" << e.jpKey << "')";
      return;
    case IRExprKind::irekWindowFunc:
      os << "(window " << e.wfName << ' ';
      exprs(os, e.wfArgs, types);
      os << " part=";
      exprs(os, e.wfPartition, types);
      os << " order=";
      exprs(os, e.wfOrderBy, types);
      os << " dirs=";
      flags(os, e.wfOrderDirs);
      // Frame bounds can contain spaces, as in UNBOUNDED PRECEDING, so slashes separate the mode,
      // start and end.
      os << " frame=" << e.wfFrameMode << '/' << e.wfFrameStart << '/' << e.wfFrameEnd << ')';
      return;
    default: os << '(' << e.kind << ')'; return;
  }
}

void expr(std::ostream& os, const IRExprPtr& e, bool types) {
  if (!e) {
    os << "<none>";
    return;
  }
  exprBody(os, *e, types);
  // The suffix follows the closing parenthesis, and operands have already written theirs: (=
  // x:fkString 1:fkInt64):fkNull.
  if (types) os << ':' << e->resultType;
}

void plan(std::ostream& os, const IRPlanPtr& p) {
  if (!p) {
    os << "<none>";
    return;
  }
  const IRPlan& n = *p;
  switch (n.kind) {
    case IRPlanKind::irpkScan:
      os << "Scan(" << n.scanTable;
      // A SELECT without FROM has an empty table name and alias, and so prints as Scan().
      if (!n.scanAlias.empty()) os << " AS " << n.scanAlias;
      os << ')';
      return;
    case IRPlanKind::irpkFilter:
      os << "Filter(";
      expr(os, n.filterCond, false);
      os << ' ';
      plan(os, n.filterSource);
      os << ')';
      return;
    case IRPlanKind::irpkProject:
      os << (n.projectDistinct ? "ProjectDistinct(" : "Project(");
      exprs(os, n.projectExprs, false);
      os << ' ';
      texts(os, n.projectAliases);
      os << ' ';
      plan(os, n.projectSource);
      os << ')';
      return;
    case IRPlanKind::irpkGroupBy:
      os << "GroupBy(" << n.groupingSetsKind << ' ';
      exprs(os, n.groupKeys, false);
      os << " aggs=";
      exprs(os, n.groupAggs, false);
      if (n.groupHaving) {
        os << " having=";
        expr(os, n.groupHaving, false);
      }
      // Sets are printed apart from the keys. GROUPING SETS ((a), ()) gives keys [] followed by
      // sets=[[a] []], where the inner [] is the grand total.
      if (!n.groupingSets.empty()) {
        os << " sets=[";
        for (size_t i = 0; i < n.groupingSets.size(); ++i) {
          if (i) os << ' ';
          exprs(os, n.groupingSets[i], false);
        }
        os << ']';
      }
      os << ' ';
      plan(os, n.groupSource);
      os << ')';
      return;
    case IRPlanKind::irpkJoin:
      os << "Join(" << n.joinKind;
      if (n.joinLateral) os << " LATERAL";
      if (!n.joinAlias.empty()) os << " AS " << n.joinAlias;
      os << ' ';
      expr(os, n.joinCond, false);
      os << ' ';
      plan(os, n.joinLeft);
      os << ' ';
      plan(os, n.joinRight);
      os << ')';
      return;
    case IRPlanKind::irpkSort:
      os << "Sort(";
      exprs(os, n.sortExprs, false);
      os << ' ';
      flags(os, n.sortDirs);
      os << ' ';
      plan(os, n.sortSource);
      os << ')';
      return;
    case IRPlanKind::irpkLimit:
      os << "Limit(";
      // The count alone can't tell LIMIT 0 from a missing limit, as both store 0. The flag
      // decides: LIMIT 0 prints 0, while OFFSET 3 alone prints "all 3".
      if (n.limitHasCount) os << n.limitCount;
      else os << "all";
      os << ' ' << n.limitOffset << ' ';
      plan(os, n.limitSource);
      os << ')';
      return;
    case IRPlanKind::irpkPivot:
      os << "Pivot(";
      expr(os, n.pivotAgg, false);
      os << ' ' << n.pivotForCol << ' ';
      texts(os, n.pivotInValues);
      os << ' ';
      plan(os, n.pivotSource);
      os << ')';
      return;
    case IRPlanKind::irpkUnpivot:
      os << "Unpivot(" << n.unpivotValueCol << ' ' << n.unpivotForCol << ' ';
      texts(os, n.unpivotInCols);
      os << ' ';
      plan(os, n.unpivotSource);
      os << ')';
      return;
    case IRPlanKind::irpkGraphTraversal:
      // A traversal has no source plan, so it ends the recursion like a scan. Labels stay even
      // when a value is empty, as in "edge= depth=3".
      os << "Graph(" << n.graphName << ' ' << n.graphAlgo << " start=" << n.graphStartNode
         << " end=" << n.graphEndNode << " edge=" << n.graphEdgeLabel
         << " depth=" << n.graphMaxDepth << ' ';
      texts(os, n.graphReturnCols);
      os << ')';
      return;
    default: os << n.kind; return;
  }
}

}  // namespace

std::string printExpr(const IRExprPtr& e, bool types) {
  std::ostringstream os;
  expr(os, e, types);
  return os.str();
}

std::string printPlan(const IRPlanPtr& p) {
  std::ostringstream os;
  plan(os, p);
  return os.str();
}

NodePtr parseExprText(std::string_view text) {
  // The text becomes a select item, so a comma would start a second item that is dropped. Both
  // at(0) calls throw std::out_of_range if the parser returns an empty list.
  return parse("SELECT " + std::string(text))->stmts().at(0)->selResult().at(0);
}

NodePtr parseStatementText(std::string_view text) { return parse(text)->stmts().at(0); }

}  // namespace velmora::testing
