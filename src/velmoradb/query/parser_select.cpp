// SELECT queries: WITH, the select list, WHERE, the four GROUP BY forms,
// HAVING, ORDER BY, LIMIT and OFFSET, and trailing set operations.
#include "velmoradb/core/errors.h"
#include "velmoradb/query/parser.h"

namespace velmora {

namespace {

// Needs at least one expression; a caller that allows an empty list must test for the closing
// parenthesis first.
void readExprList(Parser& p, Nodes& out) {
  out.push_back(p.parseExpr());
  while (p.match(TokenKind::tkComma)) out.push_back(p.parseExpr());
}

// Puts a clause's expression into a node of the clause's own kind. A new kind needs a case here,
// or its expression is dropped with the default branch.
NodePtr wrap(NodeKind kind, NodePtr expr) {
  NodePtr n = newNode(kind, 0, 0);
  switch (kind) {
    case NodeKind::nkWhere: n->whereExpr() = std::move(expr); break;
    case NodeKind::nkHaving: n->havingExpr() = std::move(expr); break;
    case NodeKind::nkLimit: n->limitExpr() = std::move(expr); break;
    case NodeKind::nkOffset: n->offsetExpr() = std::move(expr); break;
    default: break;
  }
  return n;
}

// GROUP has already been taken by the caller. The plain, ROLLUP and CUBE forms fill selGroupBy,
// GROUPING SETS fills selGroupingSets instead, and selGroupingSetsKind says which form was
// written.
void parseGroupBy(Parser& p, Node& sel) {
  p.expect(TokenKind::tkBy);
  sel.selGroupBy().clear();
  sel.selGroupingSets().clear();
  sel.selGroupingSetsKind() = GroupingSetsKind::gskNone;
  if (p.match(TokenKind::tkGrouping)) {
    p.expect(TokenKind::tkSets);
    sel.selGroupingSetsKind() = GroupingSetsKind::gskGroupingSets;
    p.expect(TokenKind::tkLParen);
    do {
      p.expect(TokenKind::tkLParen);
      Nodes set;
      // An empty () is a valid set. GROUPING SETS ((a, b), (a), ()) stores three sets of 2, 1 and
      // 0 expressions.
      if (!p.atKind(TokenKind::tkRParen)) readExprList(p, set);
      p.expect(TokenKind::tkRParen);
      sel.selGroupingSets().push_back(std::move(set));
    } while (p.match(TokenKind::tkComma));
    p.expect(TokenKind::tkRParen);
    return;
  }
  if (p.atKind(TokenKind::tkRollup) || p.atKind(TokenKind::tkCube)) {
    bool rollup = p.advance().kind == TokenKind::tkRollup;
    sel.selGroupingSetsKind() = rollup ? GroupingSetsKind::gskRollup : GroupingSetsKind::gskCube;
    p.expect(TokenKind::tkLParen);
    // The list is kept as written, not expanded into its grouping sets; only the kind set above
    // marks it as ROLLUP or CUBE.
    readExprList(p, sel.selGroupBy());
    p.expect(TokenKind::tkRParen);
    return;
  }
  readExprList(p, sel.selGroupBy());
}

}  // namespace

NodePtr Parser::parseWith() {
  const Token& at = expect(TokenKind::tkWith);
  NodePtr n = newNode(NodeKind::nkWith, at.line, at.col);
  // RECURSIVE is written once after WITH but is copied to every binding in the list.
  bool recursive = match(TokenKind::tkRecursive);
  do {
    WithBinding b;
    b.name = expect(TokenKind::tkIdent).value;
    expect(TokenKind::tkAs);
    expect(TokenKind::tkLParen);
    b.query = parseSelect();
    expect(TokenKind::tkRParen);
    b.recursive = recursive;
    n->withBindings().push_back(std::move(b));
  } while (match(TokenKind::tkComma));
  return n;
}

namespace {

bool atSetOperator(TokenKind k, bool unionOrExcept) {
  return unionOrExcept ? k == TokenKind::tkUnion || k == TokenKind::tkExcept : k == TokenKind::tkIntersect;
}

}  // namespace

// A set-operation chain groups from the left, INTERSECT binding tighter than
// UNION and EXCEPT: a UNION b INTERSECT c EXCEPT d is (a UNION (b INTERSECT c))
// EXCEPT d.
NodePtr Parser::parseSelect() { return parseSetChain(true); }

// One function serves both precedence levels: with true it handles UNION and EXCEPT and takes its
// operands from the false level, which handles INTERSECT and takes single SELECTs.
NodePtr Parser::parseSetChain(bool unionOrExcept) {
  NodePtr result = unionOrExcept ? parseSetChain(false) : parseSelectCore();
  while (atSetOperator(peek().kind, unionOrExcept)) {
    const Token& op = advance();
    NodePtr setOp = newNode(NodeKind::nkSetOp, op.line, op.col);
    setOp->setOpKind() = op.kind == TokenKind::tkUnion       ? SetOpKind::soUnion
                         : op.kind == TokenKind::tkIntersect ? SetOpKind::soIntersect
                                                             : SetOpKind::soExcept;
    setOp->setOpAll() = match(TokenKind::tkAll);
    // The tree built so far becomes the left side of the new node, which makes the chain group
    // from the left: a EXCEPT b EXCEPT c is (a EXCEPT b) EXCEPT c.
    setOp->setOpLeft() = std::move(result);
    setOp->setOpRight() = unionOrExcept ? parseSetChain(false) : parseSelectCore();
    result = std::move(setOp);
  }
  return result;
}

NodePtr Parser::parseSelectCore() {
  // Subqueries and WITH bodies come back here through parseSelect, so nested queries are counted
  // against the depth limit.
  DepthGuard guard(*this);
  NodePtr with;
  if (atKind(TokenKind::tkWith)) with = parseWith();
  const Token& at = expect(TokenKind::tkSelect);
  NodePtr sel = newNode(NodeKind::nkSelect, at.line, at.col);
  // Only the bindings are kept; the nkWith node that carried them is discarded.
  if (with) sel->selWith() = std::move(with->withBindings());
  sel->selDistinct() = match(TokenKind::tkDistinct);

  do {
    NodePtr item = parseExpr();
    // An alias needs AS; a bare name after the expression is not consumed here.
    if (match(TokenKind::tkAs)) item->alias = expect(TokenKind::tkIdent).value;
    sel->selResult().push_back(std::move(item));
  } while (match(TokenKind::tkComma));

  // The clauses are tried once each in this fixed order, so one written too early or twice stays
  // unread for the caller.
  if (match(TokenKind::tkFrom)) parseFromClause(*sel);
  if (match(TokenKind::tkWhere)) sel->selWhere() = wrap(NodeKind::nkWhere, parseExpr());
  if (match(TokenKind::tkGroup)) parseGroupBy(*this, *sel);
  if (match(TokenKind::tkHaving)) sel->selHaving() = wrap(NodeKind::nkHaving, parseExpr());
  if (match(TokenKind::tkOrder)) {
    expect(TokenKind::tkBy);
    do {
      NodePtr key = newNode(NodeKind::nkOrderBy, 0, 0);
      key->orderByExpr() = parseExpr();
      if (match(TokenKind::tkDesc)) key->orderByDir() = true;
      else match(TokenKind::tkAsc);
      sel->selOrderBy().push_back(std::move(key));
    } while (match(TokenKind::tkComma));
  }
  // LIMIT and OFFSET are taken in either order; each at most once.
  for (int i = 0; i < 2; ++i) {
    // The unset test comes before match, so a second LIMIT is not consumed. For OFFSET 5 LIMIT 10
    // the first pass takes OFFSET and the second takes LIMIT.
    if (!sel->selLimit() && match(TokenKind::tkLimit)) {
      sel->selLimit() = wrap(NodeKind::nkLimit, parseExpr());
    } else if (!sel->selOffset() && match(TokenKind::tkOffset)) {
      sel->selOffset() = wrap(NodeKind::nkOffset, parseExpr());
    }
  }

  return sel;
}

}  // namespace velmora
