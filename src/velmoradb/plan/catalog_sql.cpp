// Writing rules that make parse(render(tree)) give the tree back: atoms
// (literals, names, calls, CASE, arrays, subqueries) stand alone, every other
// expression is wrapped in parentheses, and names or texts are quoted the way
// the lexer reads them (back quotes, backslash escapes).
#include "velmoradb/plan/catalog_sql.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "velmoradb/core/errors.h"
#include "velmoradb/query/keywords.h"
#include "velmoradb/query/lexer.h"

namespace velmora {

namespace {

// Marked noreturn so callers need no break or return after it; the refused operator cases in
// binOp, for instance, would otherwise run on into the default case. The text written so far is
// dropped with the Writer as the exception leaves.
[[noreturn]] void noTextForm(std::string_view what) {
  throw ValueError("Cannot write " + std::string(what) + " as SQL text");
}

// True when the lexer reads the text as exactly this one identifier.
bool isPlainIdent(std::string_view name) {
  // An empty name has no token it could be read back from, so sqlQuoteIdent puts it between back
  // quotes.
  if (name.empty()) return false;
  try {
    std::vector<Token> tokens = tokenize(name);
    // One token for the name plus the one the lexer ends with. Comparing the value rejects text
    // that the lexer trims or changes: " a" may lex to one identifier, but its value is not " a".
    // A keyword fails on the token kind.
    return tokens.size() == 2 && tokens[0].kind == TokenKind::tkIdent && tokens[0].value == name;
  } catch (const VelmoraError&) {
    // Text the lexer refuses is still a valid name once quoted, so the error turns into "not
    // plain" instead of reaching the caller.
    return false;
  }
}

// The kind of the single token the text lexes to, or tkInvalid.
TokenKind singleTokenKind(std::string_view text) {
  // The same two-token test as isPlainIdent, but it reports the kind, so callers can recognise
  // keywords. A lexer error falls through to tkInvalid.
  try {
    std::vector<Token> tokens = tokenize(text);
    if (tokens.size() == 2 && tokens[0].value == text) return tokens[0].kind;
  } catch (const VelmoraError&) {
  }
  return TokenKind::tkInvalid;
}

// The parser reads a window function's name as written, from an identifier or
// one of the window keywords; a keyword name stays bare for readability.
std::string windowName(const std::string& name) {
  // The keyword test has to come first: a keyword is no plain identifier, so sqlQuoteIdent would
  // put it between back quotes.
  if (isWindowKeyword(singleTokenKind(name))) return name;
  return sqlQuoteIdent(name);
}

// Aggregate keywords are read as aggregate calls with a lower-cased name
// (DISTINCT and FILTER allowed); other names go through the identifier path.
bool isAggregateName(const std::string& name) {
  // The lower-case test keeps the round trip exact. A tree holding "COUNT" as the name would read
  // back as "count" if written as an aggregate call, so it fails here and call() sends it through
  // sqlQuoteIdent.
  return isAggregateKeyword(singleTokenKind(name)) && lowerUnicode(name) == name;
}

// Writes -5 as (-5). The parentheses keep the sign with its digits beside another operator, as in
// (a - (-5)).
std::string intText(int64_t v) {
  if (v >= 0) return std::to_string(v);
  // No negative literal exists in the grammar: a minus applied to the value.
  if (v == std::numeric_limits<int64_t>::min()) return "(-9223372036854775807 - 1)";
  return "(-" + std::to_string(-v) + ")";
}

// Fixed notation only: the lexer reads digits with one point and no exponent.
std::string floatText(double v) {
  if (std::isnan(v)) noTextForm("a NaN literal");
  // The sign bit is read instead of testing v < 0, so that negative zero keeps its sign: -0.0 has
  // magnitude 0.0 and comes out as (-0.0).
  bool negative = std::signbit(v);
  double mag = negative ? -v : v;
  std::string digits;
  if (std::isinf(mag)) {
    // A digit string past the double range reads back as infinity.
    digits = "1" + std::string(400, '0') + ".0";
  } else {
    // Without a precision, to_chars writes the shortest digits that read back to the same double.
    // In fixed notation the longest results, for values near the smallest magnitudes, stay under
    // 350 characters, so the buffer suffices and the error code is not needed.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::fixed);
    digits.assign(buf, res.ptr);
    // A whole value such as 3 is printed as "3", which would read back as an integer literal;
    // "3.0" keeps it a float.
    if (digits.find('.') == std::string::npos) digits += ".0";
  }
  return negative ? "(-" + digits + ")" : digits;
}

// Appends the text of one tree to out while walking it. expr and query call each other wherever an
// expression holds a subquery or a query holds expressions, and the private methods each write one
// construct at the current end of out. After an exception out holds a partial text, so a Writer
// serves a single rendering.
class Writer {
 public:
  std::string out;

  void expr(const NodePtr& node);
  void query(const NodePtr& node);

 private:
  // An empty list writes nothing, which gives "f()" and "[]" in the callers. A null element raises
  // in expr.
  void list(const Nodes& nodes) {
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (i) out += ", ";
      expr(nodes[i]);
    }
  }
  void binOp(const Node& n);
  void call(const Node& n);
  void window(const Node& n);
  void frameBound(const std::string& bound);
  void inExpr(const Node& n);
  void caseExpr(const Node& n);
  void select(const Node& sel);
  void source(const NodePtr& from);
  void graphTable(const Node& g);
  void join(const Node& j);
  void groupBy(const Node& sel);
  void orderItems(const Nodes& items);
};

void Writer::binOp(const Node& n) {
  // These operators are refused rather than written as a binary operation. IN and LIKE have node
  // kinds of their own, written by inExpr and by the nkLikeExpr case of expr.
  switch (n.binOp()) {
    case BinOpKind::bkPow:
    case BinOpKind::bkFloorDiv:
    case BinOpKind::bkIn:
    case BinOpKind::bkNotIn:
    case BinOpKind::bkLike:
    case BinOpKind::bkILike:
    case BinOpKind::bkCoalesce:
    case BinOpKind::bkAssign:
    case BinOpKind::bkArrow:
    case BinOpKind::bkArrowR:
    case BinOpKind::bkArrowRR:
      noTextForm("the operator " + std::string(toString(n.binOp())));
    default: break;
  }
  // Operators of one level associate to the left, so a left chain of the same
  // operator reads back without inner parentheses; the chain is walked by a
  // loop, which keeps long AND/OR chains flat in the text and on the stack.
  std::vector<const Node*> chain{&n};
  // For a AND b AND c the outer node holds (a AND b) on its left, so the chain becomes outer,
  // inner. Only left operands are followed: a - (b - c) has its nested node on the right and keeps
  // the inner parentheses, without which it would read back as (a - b) - c.
  while (true) {
    const NodePtr& left = chain.back()->binLeft();
    if (!left || left->kind != NodeKind::nkBinOp || left->binOp() != n.binOp() ||
        !left->alias.empty()) {
      break;
    }
    chain.push_back(left.get());
  }
  std::string op = " " + std::string(toString(n.binOp())) + " ";
  out += '(';
  // The last chain entry is the innermost node, so its left operand is the first in the text.
  // Walking the chain backwards then adds each right operand in source order: "(a", " AND b", "
  // AND c", ")".
  expr(chain.back()->binLeft());
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out += op;
    expr((*it)->binRight());
  }
  out += ')';
}

void Writer::call(const Node& n) {
  // Decides both the spelling of the name and whether DISTINCT and FILTER can follow. A filtered
  // aggregate comes out as sum(DISTINCT a) FILTER (WHERE (a > 0)), the inner parentheses coming
  // from expr.
  bool aggregate = isAggregateName(n.funcName());
  out += aggregate ? n.funcName() : sqlQuoteIdent(n.funcName());
  out += '(';
  if (aggregate && n.funcDistinct()) out += "DISTINCT ";
  list(n.funcArgs());
  out += ')';
  if (aggregate && n.funcFilter()) {
    out += " FILTER (WHERE ";
    expr(n.funcFilter());
    out += ')';
  }
}

void Writer::frameBound(const std::string& bound) {
  // The fixed bounds are matched before the split below, which would otherwise take UNBOUNDED for
  // the name of an offset. The match is case-sensitive.
  if (bound == "UNBOUNDED PRECEDING" || bound == "UNBOUNDED FOLLOWING" || bound == "CURRENT ROW") {
    out += bound;
    return;
  }
  // Splits at the last space, so "5 PRECEDING" gives the offset "5" and the direction "PRECEDING",
  // and an offset name containing spaces stays whole. Without a space the direction is empty and
  // the bound is refused before the offset is cut out.
  size_t space = bound.rfind(' ');
  std::string dir = space == std::string::npos ? "" : bound.substr(space + 1);
  if (dir != "PRECEDING" && dir != "FOLLOWING") noTextForm("the frame boundary " + bound);
  std::string offset = bound.substr(0, space);
  // An offset made of digits alone is written as a number; anything else counts as a name and is
  // quoted like one.
  bool digits = !offset.empty() && offset.find_first_not_of("0123456789") == std::string::npos;
  out += digits ? offset : sqlQuoteIdent(offset);
  out += ' ';
  out += dir;
}

void Writer::window(const Node& n) {
  out += windowName(n.winFunc());
  out += '(';
  list(n.winArgs());
  out += ')';
  const NodePtr& over = n.winOver();
  if (!over) return;  // the parser always writes OVER; without it this is a call
  out += " OVER (";
  // Tells whether an earlier clause was written, so that the next one is set off by a space. With
  // no clauses the result is "OVER ()".
  bool space = false;
  if (!over->overPartition().empty()) {
    out += "PARTITION BY ";
    list(over->overPartition());
    space = true;
  }
  if (!over->overOrderBy().empty()) {
    if (space) out += ' ';
    out += "ORDER BY ";
    orderItems(over->overOrderBy());
    space = true;
  }
  if (const NodePtr& frame = over->overFrame()) {
    if (space) out += ' ';
    // The check ignores case, but the mode is written as the tree holds it, so its spelling is not
    // changed on the way.
    std::string mode = lowerUnicode(frame->frameMode());
    if (mode != "rows" && mode != "range") noTextForm("the frame mode " + frame->frameMode());
    out += frame->frameMode();
    out += " BETWEEN ";
    frameBound(frame->frameStartType());
    out += " AND ";
    frameBound(frame->frameEndType());
  }
  out += ')';
}

void Writer::inExpr(const Node& n) {
  out += '(';
  expr(n.inLeft());
  out += n.inNegated() ? " NOT IN (" : " IN (";
  const NodePtr& right = n.inRight();
  // The elements are written without the square brackets that expr would put round an array: x IN
  // (1, 2). A subquery goes straight to query for a similar reason, since the parentheses of IN
  // already enclose it. An empty list is refused.
  if (right && right->kind == NodeKind::nkArrayLit && !right->arrayElems().empty()) {
    list(right->arrayElems());
  } else if (right && right->kind == NodeKind::nkSubquery) {
    query(right->subQuery());
  } else {
    noTextForm("this IN list");
  }
  // The first parenthesis closes the list, the second the whole expression.
  out += "))";
}

// The closing END delimits the expression, so it needs no outer parentheses. The operand appears
// only in the form CASE x WHEN, and an absent ELSE is left out instead of being written as ELSE
// NULL.
void Writer::caseExpr(const Node& n) {
  out += "CASE";
  if (n.caseOperand()) {
    out += ' ';
    expr(n.caseOperand());
  }
  for (const auto& [cond, result] : n.caseWhens()) {
    out += " WHEN ";
    expr(cond);
    out += " THEN ";
    expr(result);
  }
  if (n.caseElse()) {
    out += " ELSE ";
    expr(n.caseElse());
  }
  out += " END";
}

// Each kind yields text that stands by itself, so callers can put it next to any operator without
// knowing precedence. Node aliases are not written here; select adds those of its items.
void Writer::expr(const NodePtr& node) {
  // Optional children, such as a CASE operand or an aggregate filter, are tested by the caller
  // beforehand. A null that arrives here is therefore a required part that the tree lacks.
  if (!node) noTextForm("a missing expression");
  const Node& n = *node;
  switch (n.kind) {
    case NodeKind::nkIntLit: out += intText(n.intVal()); return;
    case NodeKind::nkFloatLit: out += floatText(n.floatVal()); return;
    case NodeKind::nkStringLit: out += sqlQuoteString(n.strVal()); return;
    case NodeKind::nkBoolLit: out += n.boolVal() ? "true" : "false"; return;
    case NodeKind::nkNullLit: out += "NULL"; return;
    case NodeKind::nkIdent: out += sqlQuoteIdent(n.identName()); return;
    case NodeKind::nkPath:
      if (n.pathParts().empty()) noTextForm("an empty name");
      // Parts are quoted one by one, with the dots outside the quotes, so the parts t and "my col"
      // give a bare t, a dot, and the second name in back quotes.
      for (size_t i = 0; i < n.pathParts().size(); ++i) {
        if (i) out += '.';
        out += sqlQuoteIdent(n.pathParts()[i]);
      }
      return;
    case NodeKind::nkStar: out += '*'; return;
    case NodeKind::nkPlaceholder: out += '?'; return;
    case NodeKind::nkCurrentUser: out += "CURRENT_USER"; return;
    case NodeKind::nkCurrentRole: out += "CURRENT_ROLE"; return;
    case NodeKind::nkBinOp: binOp(n); return;
    case NodeKind::nkUnaryOp:
      // The null tests follow their operand, while NOT and minus precede it, hence the separate
      // branch.
      if (n.unOp() == UnaryOpKind::ukIsNull || n.unOp() == UnaryOpKind::ukIsNotNull) {
        out += '(';
        expr(n.unOperand());
        out += n.unOp() == UnaryOpKind::ukIsNull ? " IS NULL)" : " IS NOT NULL)";
        return;
      }
      // The parentheses keep two minus signs apart: a minus on the literal -5 gives (-(-5)), not
      // "--5", where "--" would begin an SQL comment.
      out += n.unOp() == UnaryOpKind::ukNot ? "(NOT " : "(-";
      expr(n.unOperand());
      out += ')';
      return;
    // Gives the same text as the unary null tests, for the node kind that carries the negation as
    // a flag.
    case NodeKind::nkIsExpr:
      out += '(';
      expr(n.isExpr());
      out += n.isNegated() ? " IS NOT NULL)" : " IS NULL)";
      return;
    case NodeKind::nkJsonPath:
      out += '(';
      expr(n.jpLeft());
      // The double arrow asks for the value as text, the single one for JSON. The key is always
      // written as a string literal, as in (doc->>'name').
      out += n.jpAsText() ? "->>" : "->";
      out += sqlQuoteString(n.jpKey());
      out += ')';
      return;
    case NodeKind::nkFuncCall: call(n); return;
    case NodeKind::nkWindowExpr: window(n); return;
    // The bounds bring their own parentheses when they are compound, so an AND inside one cannot
    // be taken for the AND between them: (x BETWEEN (a AND b) AND c).
    case NodeKind::nkBetweenExpr:
      out += '(';
      expr(n.betweenExpr());
      out += n.betweenNegated() ? " NOT BETWEEN " : " BETWEEN ";
      expr(n.betweenLow());
      out += " AND ";
      expr(n.betweenHigh());
      out += ')';
      return;
    case NodeKind::nkLikeExpr:
      out += '(';
      expr(n.likeExpr());
      out += n.likeNegated() ? " NOT" : "";
      out += n.likeCaseInsensitive() ? " ILIKE " : " LIKE ";
      expr(n.likePattern());
      out += ')';
      return;
    case NodeKind::nkInExpr: inExpr(n); return;
    case NodeKind::nkArrayLit:
      out += '[';
      list(n.arrayElems());
      out += ']';
      return;
    case NodeKind::nkCase: caseExpr(n); return;
    case NodeKind::nkSubquery:
      out += '(';
      query(n.subQuery());
      out += ')';
      return;
    case NodeKind::nkExists:
      out += "EXISTS (";
      query(n.existsQuery());
      out += ')';
      return;
    // The grammar also takes a bare SELECT as an operand.
    case NodeKind::nkSelect:
    case NodeKind::nkSetOp: query(node); return;
    default: noTextForm("an expression of kind " + std::string(toString(n.kind)));
  }
}

// Serves both ORDER BY of a query and that of a window. Ascending order is the default and stays
// unwritten.
void Writer::orderItems(const Nodes& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    expr(items[i]->orderByExpr());
    if (items[i]->orderByDir()) out += " DESC";
  }
}

void Writer::graphTable(const Node& g) {
  out += "GRAPH_TABLE (";
  out += sqlQuoteIdent(g.gtGraphName());
  const NodePtr& start = g.gtStart();
  const NodePtr& end = g.gtEnd();
  // A start or end node is either an identifier, which is a pattern variable, or a number, which
  // the option calls below write as START or END.
  bool startVar = start && start->kind == NodeKind::nkIdent;
  bool endVar = end && end->kind == NodeKind::nkIdent;
  if (startVar || endVar || !g.gtEdge().empty()) {
    // Pattern variables name the start and end nodes; a START or END number
    // written after the pattern takes precedence over its variable.
    out += " MATCH (";
    // When only the end is a variable, its name also fills the start position. With start 1 and
    // end b the text is MATCH (b)->(b) START 1, where the number overrides the first b.
    if (startVar) out += sqlQuoteIdent(start->identName());
    else if (endVar) out += sqlQuoteIdent(end->identName());
    out += ')';
    if (!g.gtEdge().empty()) out += "-[" + sqlQuoteIdent(g.gtEdge()) + "]->";
    else out += "->";
    out += '(';
    if (endVar) out += sqlQuoteIdent(end->identName());
    out += ')';
  }
  // Leaving out bfs relies on the parser filling in that name when no ALGORITHM is given.
  if (g.gtAlgo() != "bfs") out += " ALGORITHM " + sqlQuoteIdent(g.gtAlgo());
  auto option = [&](const char* word, const NodePtr& value) {
    // Absent values need no text, and identifiers already stand in the pattern. What remains must
    // be a non-negative integer literal, because it is written as bare digits with no room for a
    // sign.
    if (!value || value->kind == NodeKind::nkIdent) return;
    if (value->kind != NodeKind::nkIntLit || value->intVal() < 0) {
      noTextForm(std::string("this GRAPH_TABLE ") + word + " value");
    }
    out += std::string(" ") + word + " " + std::to_string(value->intVal());
  };
  option("START", start);
  option("END", end);
  // A negative depth stands for no MAXDEPTH clause; zero is written.
  if (g.gtMaxDepth() >= 0) out += " MAXDEPTH " + std::to_string(g.gtMaxDepth());
  if (!g.gtReturnCols().empty()) {
    out += " COLUMNS (";
    for (size_t i = 0; i < g.gtReturnCols().size(); ++i) {
      if (i) out += ", ";
      const std::string& col = g.gtReturnCols()[i];
      // Only the first dot separates variable and column, so "a.b.c" becomes the names "a" and
      // "b.c".
      size_t dot = col.find('.');
      if (dot == std::string::npos) {
        out += sqlQuoteIdent(col);
      } else {
        out += sqlQuoteIdent(col.substr(0, dot)) + "." + sqlQuoteIdent(col.substr(dot + 1));
      }
    }
    out += ')';
  }
  out += ')';
}

void Writer::source(const NodePtr& from) {
  switch (from->kind) {
    case NodeKind::nkFrom:
      // A subquery takes precedence over a table name when the node has both.
      if (from->fromSubquery()) {
        out += '(';
        query(from->fromSubquery());
        out += ')';
      } else {
        out += sqlQuoteIdent(from->fromTable());
      }
      if (!from->fromAlias().empty()) out += " AS " + sqlQuoteIdent(from->fromAlias());
      return;
    case NodeKind::nkPivot:
      // The inner source is written first and the clause follows as a suffix, so nested pivots
      // come out left to right in the order they apply.
      source(from->pivotSource());
      out += " PIVOT (";
      expr(from->pivotAgg());
      out += " FOR " + sqlQuoteIdent(from->pivotForCol()) + " IN (";
      for (size_t i = 0; i < from->pivotInValues().size(); ++i) {
        if (i) out += ", ";
        // PIVOT lists values to compare with, hence string literals; the UNPIVOT list below holds
        // column names and is quoted as identifiers.
        out += sqlQuoteString(from->pivotInValues()[i]);
      }
      out += "))";
      return;
    case NodeKind::nkUnpivot:
      source(from->unpivotSource());
      out += " UNPIVOT (" + sqlQuoteIdent(from->unpivotValueCol()) + " FOR " +
             sqlQuoteIdent(from->unpivotForCol()) + " IN (";
      for (size_t i = 0; i < from->unpivotInCols().size(); ++i) {
        if (i) out += ", ";
        out += sqlQuoteIdent(from->unpivotInCols()[i]);
      }
      out += "))";
      return;
    case NodeKind::nkGraphTraversal: graphTable(*from); return;
    default: noTextForm("a FROM source of kind " + std::string(toString(from->kind)));
  }
}

void Writer::join(const Node& j) {
  switch (j.joinKind()) {
    case JoinKind::jkLeft: out += " LEFT JOIN "; break;
    case JoinKind::jkRight: out += " RIGHT JOIN "; break;
    case JoinKind::jkFull: out += " FULL JOIN "; break;
    case JoinKind::jkCross: out += " CROSS JOIN "; break;
    // Join kinds without a case of their own are written as inner joins.
    default: out += " INNER JOIN "; break;
  }
  const NodePtr& target = j.joinTarget();
  // A lateral target is a bare subquery whose alias is kept on the join node, while a table target
  // carries its alias on its own FROM node. A subquery target without LATERAL is refused below.
  if (j.joinLateral()) {
    if (!target || target->kind != NodeKind::nkSubquery) noTextForm("this LATERAL join");
    out += "LATERAL (";
    query(target->subQuery());
    out += ')';
    if (!j.joinAlias().empty()) out += " AS " + sqlQuoteIdent(j.joinAlias());
  } else {
    if (!target || target->kind != NodeKind::nkFrom || target->fromSubquery()) {
      noTextForm("this join target");
    }
    out += sqlQuoteIdent(target->fromTable());
    if (!target->fromAlias().empty()) out += " AS " + sqlQuoteIdent(target->fromAlias());
  }
  if (j.joinOn()) {
    out += " ON ";
    expr(j.joinOn());
  }
}

void Writer::groupBy(const Node& sel) {
  switch (sel.selGroupingSetsKind()) {
    case GroupingSetsKind::gskNone:
      if (sel.selGroupBy().empty()) return;
      out += " GROUP BY ";
      list(sel.selGroupBy());
      return;
    case GroupingSetsKind::gskGroupingSets:
      out += " GROUP BY GROUPING SETS (";
      // Each set has its own parentheses, so an empty one is written as "()", the grand total:
      // GROUPING SETS ((a, b), (a), ()).
      for (size_t i = 0; i < sel.selGroupingSets().size(); ++i) {
        if (i) out += ", ";
        out += '(';
        list(sel.selGroupingSets()[i]);
        out += ')';
      }
      out += ')';
      return;
    case GroupingSetsKind::gskRollup:
    case GroupingSetsKind::gskCube:
      // ROLLUP and CUBE take their columns from the plain GROUP BY list; only GROUPING SETS uses
      // the list of sets.
      out += sel.selGroupingSetsKind() == GroupingSetsKind::gskRollup ? " GROUP BY ROLLUP ("
                                                                       : " GROUP BY CUBE (";
      list(sel.selGroupBy());
      out += ')';
      return;
  }
}

void Writer::select(const Node& sel) {
  if (!sel.selWith().empty()) {
    bool recursive = false;
    // RECURSIVE is written once for the whole WITH clause, so a single recursive binding is enough
    // to call for it.
    for (const auto& b : sel.selWith()) recursive = recursive || b.recursive;
    out += recursive ? "WITH RECURSIVE " : "WITH ";
    for (size_t i = 0; i < sel.selWith().size(); ++i) {
      if (i) out += ", ";
      out += sqlQuoteIdent(sel.selWith()[i].name) + " AS (";
      query(sel.selWith()[i].query);
      out += ')';
    }
    out += ' ';
  }
  out += sel.selDistinct() ? "SELECT DISTINCT " : "SELECT ";
  if (sel.selResult().empty()) noTextForm("a SELECT without items");
  for (size_t i = 0; i < sel.selResult().size(); ++i) {
    if (i) out += ", ";
    const NodePtr& item = sel.selResult()[i];
    expr(item);
    // This is the one place where a node's alias reaches the text; an alias on a nested expression
    // is not written.
    if (!item->alias.empty()) out += " AS " + sqlQuoteIdent(item->alias);
  }
  const NodePtr& from = sel.selFrom();
  // A FROM node with neither table nor subquery stands for a SELECT without FROM, so no clause is
  // written for it.
  if (from && !(from->kind == NodeKind::nkFrom && from->fromTable().empty() &&
                !from->fromSubquery())) {
    out += " FROM ";
    source(from);
  }
  for (const auto& j : sel.selJoins()) {
    if (j && j->kind == NodeKind::nkJoin) join(*j);
  }
  // WHERE, HAVING, LIMIT and OFFSET each sit in a wrapper node around their expression. Either
  // level may be absent, and the clause is then left out.
  if (sel.selWhere() && sel.selWhere()->whereExpr()) {
    out += " WHERE ";
    expr(sel.selWhere()->whereExpr());
  }
  groupBy(sel);
  if (sel.selHaving() && sel.selHaving()->havingExpr()) {
    out += " HAVING ";
    expr(sel.selHaving()->havingExpr());
  }
  if (!sel.selOrderBy().empty()) {
    out += " ORDER BY ";
    orderItems(sel.selOrderBy());
  }
  if (sel.selLimit() && sel.selLimit()->limitExpr()) {
    out += " LIMIT ";
    expr(sel.selLimit()->limitExpr());
  }
  if (sel.selOffset() && sel.selOffset()->offsetExpr()) {
    out += " OFFSET ";
    expr(sel.selOffset()->offsetExpr());
  }
}

void Writer::query(const NodePtr& node) {
  if (!node) noTextForm("a missing query");
  if (node->kind == NodeKind::nkSelect) {
    select(*node);
    return;
  }
  // From here on the node is a set operation; its left side is written first, so EXCEPT(UNION(a,
  // b), c) gives a UNION b EXCEPT c.
  if (node->kind != NodeKind::nkSetOp) noTextForm("a query of kind " + std::string(toString(node->kind)));
  // Chains group from the left with INTERSECT binding tighter, so a right
  // side is one SELECT or an INTERSECT chain under UNION/EXCEPT: the text
  // without parentheses parses back to the same tree.
  query(node->setOpLeft());
  switch (node->setOpKind()) {
    case SetOpKind::soUnion: out += " UNION "; break;
    case SetOpKind::soIntersect: out += " INTERSECT "; break;
    case SetOpKind::soExcept: out += " EXCEPT "; break;
  }
  if (node->setOpAll()) out += "ALL ";
  query(node->setOpRight());
}

// Field-by-field comparison of payloads, one overload per field type.
bool same(const NodePtr& a, const NodePtr& b);
// Handles plain payloads such as numbers, strings and enums by their own equality. The
// non-template overloads win for node types; without them two NodePtr would be compared by address
// and not by content.
template <typename T>
bool same(const T& a, const T& b) {
  return a == b;
}
// Plain equality would take 0.0 and -0.0 for the same value although their texts differ. NaN
// equals nothing, itself included.
bool same(double a, double b) { return a == b && std::signbit(a) == std::signbit(b); }
bool same(const Nodes& a, const Nodes& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}
bool same(const NodeSets& a, const NodeSets& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}
bool same(const NodePairs& a, const NodePairs& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same(a[i].first, b[i].first) || !same(a[i].second, b[i].second)) return false;
  return true;
}
// The binding's name and flag are compared directly, its query as a tree. Order counts, as in the
// other list overloads.
bool same(const WithBindings& a, const WithBindings& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].recursive != b[i].recursive || !same(a[i].query, b[i].query)) return false;
  return true;
}

bool same(const NodePtr& a, const NodePtr& b) {
  // Two absent nodes are the same; an absent and a present one are not.
  if (!a || !b) return !a && !b;
  if (a->kind != b->kind || a->alias != b->alias) return false;
  const Node& x = *a;
  const Node& y = *b;
  switch (x.kind) {
// Compares one payload field through its accessor and leaves the function at the first difference.
#define VELMORA_SAME_FIELD(unused, type, name) \
  if (!same(x.name(), y.name())) return false;
#define VELMORA_SAME_KIND(kind, fields) \
  case NodeKind::kind: {                \
    fields(VELMORA_SAME_FIELD, _)       \
    return true;                        \
  }
    // Expands to one case for each kind in the list, comparing all fields listed for it. A field
    // added to that list is thus compared without a change here, provided its type has a fitting
    // overload of same.
    VELMORA_NODE_KINDS(VELMORA_SAME_KIND)
#undef VELMORA_SAME_KIND
#undef VELMORA_SAME_FIELD
  }
  return false;
}

}  // namespace

bool sameTree(const NodePtr& a, const NodePtr& b) { return same(a, b); }

std::string sqlColumnType(std::string_view type) {
  std::string_view word = type;
  std::string_view size;
  // "(N)" after the word is the size the parser reads as one integer.
  if (size_t open = type.rfind('('); open != std::string_view::npos && open > 0 && type.back() == ')' &&
                                     open + 2 < type.size()) {
    std::string_view digits = type.substr(open + 1, type.size() - open - 2);
    if (digits.find_first_not_of("0123456789") == std::string_view::npos) {
      word = type.substr(0, open);
      size = type.substr(open);
    }
  }
  // VECTOR is matched in exactly this spelling and stays bare; other words are quoted when they
  // need it. The size is appended outside the quotes.
  std::string out = word == "VECTOR" ? std::string(word) : sqlQuoteIdent(word);
  out += size;
  return out;
}

std::string sqlQuoteIdent(std::string_view name) {
  // Bare text is preferred, so back quotes appear only where the lexer would not read the name
  // back unchanged.
  if (isPlainIdent(name)) return std::string(name);
  if (name.find('`') != std::string_view::npos) {
    throw ValueError("Name cannot be written as SQL text: " + std::string(name));
  }
  return "`" + std::string(name) + "`";
}

std::string sqlQuoteString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  // Works byte by byte. The bytes of multi-byte UTF-8 characters never equal these ASCII
  // characters, so they pass unchanged. The backslash itself must be doubled, or a text holding a
  // backslash and an n would read back as a line feed.
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c); break;
    }
  }
  out.push_back('\'');
  return out;
}

std::string exprToCatalogSql(const NodePtr& node) {
  // Only an absent root gives empty text; an absent child deeper in the tree raises.
  if (!node) return "";
  Writer w;
  w.expr(node);
  // The member is moved explicitly, since returning a member of a local object would otherwise
  // copy the string.
  return std::move(w.out);
}

std::string selectToCatalogSql(const NodePtr& node) {
  // Unlike exprToCatalogSql, an absent node raises here, inside query.
  Writer w;
  w.query(node);
  return std::move(w.out);
}

}  // namespace velmora
