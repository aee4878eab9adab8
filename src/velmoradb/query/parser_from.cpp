// The FROM clause: table and subquery sources, comma lists, PIVOT, UNPIVOT,
// JOIN clauses (LATERAL included) and GRAPH_TABLE traversals.
#include <charconv>

#include "velmoradb/core/errors.h"
#include "velmoradb/query/parser.h"

namespace velmora {

namespace {

NodePtr tableSource(const Token& name, std::string alias) {
  NodePtr n = newNode(NodeKind::nkFrom, name.line, name.col);
  n->fromTable() = name.value;
  n->fromAlias() = std::move(alias);
  return n;
}

bool isJoinWord(TokenKind k) {
  return k == TokenKind::tkInner || k == TokenKind::tkLeft || k == TokenKind::tkRight ||
         k == TokenKind::tkFull || k == TokenKind::tkCross;
}

// Decides from at most two tokens and consumes nothing. LEFT, RIGHT, FULL, INNER or CROSS alone
// does not count as a join; the token after it has to confirm it.
bool joinAhead(const Parser& p) {
  TokenKind k = p.peek().kind;
  if (k == TokenKind::tkJoin || k == TokenKind::tkLateral) return true;
  TokenKind next = p.peekAt(1).kind;
  if (isJoinWord(k) && (next == TokenKind::tkJoin || next == TokenKind::tkLateral)) return true;
  // OUTER is enough to commit to a join here; the JOIN that must follow it is demanded later, by
  // parseFromClause.
  return (k == TokenKind::tkLeft || k == TokenKind::tkRight || k == TokenKind::tkFull) &&
         next == TokenKind::tkOuter;
}

// The words GRAPH_TABLE accepts as column names besides identifiers.
bool isColumnWord(TokenKind k) {
  switch (k) {
    case TokenKind::tkIdent:
    case TokenKind::tkEnd:
    case TokenKind::tkEdge:
    case TokenKind::tkLabels:
    case TokenKind::tkMatch:
    case TokenKind::tkColumns:
    case TokenKind::tkSrc:
    case TokenKind::tkDst:
    case TokenKind::tkMerge:
    case TokenKind::tkGraph:
    case TokenKind::tkBfs:
    case TokenKind::tkDfs:
    case TokenKind::tkRank: return true;
    default: return false;
  }
}

// Takes the first token whatever its kind, so callers check isColumnWord before calling. A
// qualified name is joined back with a dot: the tokens a, dot, b give "a.b".
std::string parseGraphColumn(Parser& p) {
  std::string col = p.advance().value;
  if (p.match(TokenKind::tkDot)) {
    // isColumnWord already covers identifiers, so the expect branch is reached only for a token
    // that cannot be a column, and serves to report it.
    std::string second = isColumnWord(p.peek().kind) ? p.advance().value
                                                     : p.expect(TokenKind::tkIdent).value;
    col += "." + second;
  }
  return col;
}

bool isOptionWord(const Parser& p, std::string_view word) {
  const Token& t = p.peek();
  return t.kind == TokenKind::tkIdent && lowerUnicode(t.value) == word;
}

// The integer after START, END or MAXDEPTH, as text; empty when none follows.
// An identifier there is taken in the integer's place (see graphInt).
std::string optionValue(Parser& p) {
  if (p.atKind(TokenKind::tkIntLit) || p.atKind(TokenKind::tkIdent)) return p.advance().value;
  return "";
}

// Turns option text into a number, or throws a ValueError. Because optionValue also lets
// identifiers through, START foo arrives here as "foo" and is rejected as an invalid integer.
int64_t graphInt(const std::string& text, const char* option) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Tested before the general failure so that a well-formed but too large number, such as
  // 99999999999999999999, gets the range message naming its option.
  if (ec == std::errc::result_out_of_range) {
    throw ValueError(std::string("GRAPH_TABLE ") + option + " value out of range: " + text);
  }
  // from_chars stops quietly at the first character it cannot use, so the end pointer is compared
  // too; otherwise "12abc" would pass as 12.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    throw ValueError("invalid integer: " + text);
  }
  return v;
}

NodePtr intNode(int64_t v) {
  NodePtr n = newNode(NodeKind::nkIntLit, 0, 0);
  n->intVal() = v;
  return n;
}

NodePtr identNode(const std::string& name) {
  NodePtr n = newNode(NodeKind::nkIdent, 0, 0);
  n->identName() = name;
  return n;
}

}  // namespace

// After AS a name is mandatory; without AS only an identifier token is taken. Keywords such as
// JOIN, ON or PIVOT therefore end the source instead of becoming its alias. An empty result means
// no alias.
std::string Parser::parseAlias() {
  if (match(TokenKind::tkAs)) return expect(TokenKind::tkIdent).value;
  if (atKind(TokenKind::tkIdent)) return advance().value;
  return "";
}

// Consumes the words before JOIN but not JOIN itself. When no such word is present it consumes
// nothing and returns jkInner, which is how a bare JOIN becomes an inner join.
JoinKind Parser::parseJoinType() {
  if (match(TokenKind::tkInner)) return JoinKind::jkInner;
  if (match(TokenKind::tkLeft)) {
    match(TokenKind::tkOuter);
    return JoinKind::jkLeft;
  }
  if (match(TokenKind::tkRight)) {
    match(TokenKind::tkOuter);
    return JoinKind::jkRight;
  }
  if (match(TokenKind::tkFull)) {
    match(TokenKind::tkOuter);
    return JoinKind::jkFull;
  }
  if (match(TokenKind::tkCross)) return JoinKind::jkCross;
  return JoinKind::jkInner;
}

void Parser::parseFromClause(Node& sel) {
  // Subquery, graph, pivot and JOIN nodes built below carry the position of the SELECT; plain
  // table sources and comma joins carry that of their table name.
  const int64_t line = sel.line;
  const int64_t col = sel.col;

  if (match(TokenKind::tkLParen)) {
    NodePtr query = parseSelect();
    expect(TokenKind::tkRParen);
    NodePtr src = newNode(NodeKind::nkFrom, line, col);
    // A fixed text fills the table name of a derived source; the query itself hangs on
    // fromSubquery.
    src->fromTable() = "(subquery)";
    src->fromAlias() = parseAlias();
    src->fromSubquery() = std::move(query);
    sel.selFrom() = std::move(src);
  } else if (atKind(TokenKind::tkGraphTable)) {
    sel.selFrom() = parseGraphTable(line, col);
  } else {
    const Token& name = expect(TokenKind::tkIdent);
    sel.selFrom() = tableSource(name, parseAlias());
  }

  // Each further comma item becomes a cross join without a condition, so FROM a, b x yields source
  // a and one join to b with alias x. Only plain table names are accepted here, and the list has
  // to be complete before any PIVOT, UNPIVOT or JOIN, because this loop is not entered again.
  while (match(TokenKind::tkComma)) {
    const Token& name = expect(TokenKind::tkIdent);
    std::string alias = parseAlias();
    NodePtr join = newNode(NodeKind::nkJoin, name.line, name.col);
    join->joinKind() = JoinKind::jkCross;
    join->joinTarget() = tableSource(name, alias);
    join->joinAlias() = alias;
    sel.selJoins().push_back(std::move(join));
  }

  if (match(TokenKind::tkPivot)) {
    expect(TokenKind::tkLParen);
    NodePtr pivot = newNode(NodeKind::nkPivot, line, col);
    pivot->pivotAgg() = parseExpr();
    expect(TokenKind::tkFor);
    pivot->pivotForCol() = expect(TokenKind::tkIdent).value;
    expect(TokenKind::tkIn);
    expect(TokenKind::tkLParen);
    do {
      pivot->pivotInValues().push_back(expect(TokenKind::tkStringLit).value);
    } while (match(TokenKind::tkComma));
    expect(TokenKind::tkRParen);
    expect(TokenKind::tkRParen);
    // The pivot wraps only the first source; tables added by commas stay in the join list. The old
    // source has to be moved into the pivot before the pivot takes its place, or it would be lost.
    pivot->pivotSource() = std::move(sel.selFrom());
    sel.selFrom() = std::move(pivot);
  }

  // Runs after the PIVOT step, so when both are written the UNPIVOT node wraps the PIVOT node. Its
  // IN list holds column names, whereas PIVOT's holds string literals.
  if (match(TokenKind::tkUnpivot)) {
    expect(TokenKind::tkLParen);
    NodePtr unpivot = newNode(NodeKind::nkUnpivot, line, col);
    unpivot->unpivotValueCol() = expect(TokenKind::tkIdent).value;
    expect(TokenKind::tkFor);
    unpivot->unpivotForCol() = expect(TokenKind::tkIdent).value;
    expect(TokenKind::tkIn);
    expect(TokenKind::tkLParen);
    do {
      unpivot->unpivotInCols().push_back(expect(TokenKind::tkIdent).value);
    } while (match(TokenKind::tkComma));
    expect(TokenKind::tkRParen);
    expect(TokenKind::tkRParen);
    unpivot->unpivotSource() = std::move(sel.selFrom());
    sel.selFrom() = std::move(unpivot);
  }

  // LATERAL may stand before or after JOIN. In front, JOIN is optional and the kind stays inner;
  // behind, the kind comes from the words before JOIN, so LEFT JOIN LATERAL (...) is a left
  // lateral join.
  while (joinAhead(*this)) {
    bool lateral = false;
    JoinKind kind = JoinKind::jkInner;
    if (match(TokenKind::tkLateral)) {
      lateral = true;
      match(TokenKind::tkJoin);
    } else {
      kind = parseJoinType();
      expect(TokenKind::tkJoin);
      lateral = match(TokenKind::tkLateral);
    }
    NodePtr target;
    std::string alias;
    if (lateral) {
      expect(TokenKind::tkLParen);
      NodePtr query = parseSelect();
      expect(TokenKind::tkRParen);
      alias = parseAlias();
      // A lateral target is an nkSubquery node rather than an nkFrom node, so its alias is kept
      // only on the join.
      target = newNode(NodeKind::nkSubquery, line, col);
      target->subQuery() = std::move(query);
    } else {
      const Token& name = expect(TokenKind::tkIdent);
      alias = parseAlias();
      target = tableSource(name, alias);
    }
    NodePtr join = newNode(NodeKind::nkJoin, line, col);
    join->joinKind() = kind;
    join->joinTarget() = std::move(target);
    // ON is optional for every join kind; without it joinOn is left as newNode made it.
    if (match(TokenKind::tkOn)) join->joinOn() = parseExpr();
    // The alias can be moved only now, since tableSource above was given its own copy.
    join->joinAlias() = std::move(alias);
    join->joinLateral() = lateral;
    sel.selJoins().push_back(std::move(join));
  }
}

NodePtr Parser::parseGraphTable(int64_t line, int64_t col) {
  advance();  // GRAPH_TABLE
  expect(TokenKind::tkLParen);
  NodePtr n = newNode(NodeKind::nkGraphTraversal, line, col);
  n->gtGraphName() = expect(TokenKind::tkIdent).value;

  Texts vars;
  Texts edges;
  if (match(TokenKind::tkMatch)) {
    expect(TokenKind::tkLParen);
    if (atKind(TokenKind::tkIdent)) vars.push_back(advance().value);
    expect(TokenKind::tkRParen);
    // Walks the pattern one hop at a time. For (a)-[e]->(b) the first parentheses give vars {a};
    // then the minus, the bracketed e and the arrow give edges {e}, and the next parentheses make
    // vars {a, b}. A bare arrow is a hop without an edge name, and empty parentheses add no
    // variable.
    while (atKind(TokenKind::tkMinus) || atKind(TokenKind::tkArrowR)) {
      if (!match(TokenKind::tkArrowR)) {
        advance();  // the minus
        if (match(TokenKind::tkLBracket)) {
          if (atKind(TokenKind::tkIdent)) edges.push_back(advance().value);
          expect(TokenKind::tkRBracket);
          expect(TokenKind::tkArrowR);
        }
      }
      if (match(TokenKind::tkLParen)) {
        if (atKind(TokenKind::tkIdent)) vars.push_back(advance().value);
        expect(TokenKind::tkRParen);
      }
    }
  }

  // The options are each optional but tried once, in the order ALGORITHM, START, END, MAXDEPTH.
  // One written out of order is not picked up and fails at a later expect.
  std::string algo = "bfs";
  std::string start;
  std::string end;
  std::string maxDepth;
  if (isOptionWord(*this, "algorithm")) {
    advance();
    algo = lowerUnicode(advance().value);
  }
  if (isOptionWord(*this, "start")) {
    advance();
    start = optionValue(*this);
  }
  // END is normally a keyword token, unlike the other option words, so both forms are tested.
  if (atKind(TokenKind::tkEnd) || isOptionWord(*this, "end")) {
    advance();
    end = optionValue(*this);
  }
  if (isOptionWord(*this, "maxdepth")) {
    advance();
    if (atKind(TokenKind::tkIntLit)) maxDepth = advance().value;
  }

  if (match(TokenKind::tkColumns)) {
    expect(TokenKind::tkLParen);
    if (isColumnWord(peek().kind)) n->gtReturnCols().push_back(parseGraphColumn(*this));
    while (match(TokenKind::tkComma)) {
      if (isColumnWord(peek().kind)) n->gtReturnCols().push_back(parseGraphColumn(*this));
      if (match(TokenKind::tkAs)) advance();
    }
    expect(TokenKind::tkRParen);
  }
  expect(TokenKind::tkRParen);

  // A written START or END wins and becomes an integer node; otherwise the pattern's variables
  // stand in as identifier nodes. With (a)-[e]->(b) and START 5, the start is the integer 5 and
  // the end is the identifier b.
  if (!start.empty()) n->gtStart() = intNode(graphInt(start, "START"));
  else if (!vars.empty()) n->gtStart() = identNode(vars[0]);
  if (!end.empty()) n->gtEnd() = intNode(graphInt(end, "END"));
  else if (vars.size() > 1) n->gtEnd() = identNode(vars[1]);
  if (!edges.empty()) n->gtEdge() = edges[0];
  // -1 means no depth was written. It cannot clash with a written one, since only an integer
  // literal, which has no sign, is read above.
  n->gtMaxDepth() = maxDepth.empty() ? -1 : graphInt(maxDepth, "MAXDEPTH");
  n->gtAlgo() = std::move(algo);
  return n;
}

}  // namespace velmora
