// The expression grammar: a precedence climber from OR down to the JSON
// access postfix; the operands come from parsePrimary.
#include "velmoradb/core/errors.h"
#include "velmoradb/query/parser.h"

namespace velmora {

namespace {

// Places the node at the operator token rather than at the start of the left operand, and takes
// over both operands.
NodePtr binOp(BinOpKind op, const Token& at, NodePtr left, NodePtr right) {
  NodePtr n = newNode(NodeKind::nkBinOp, at.line, at.col);
  n->binOp() = op;
  n->binLeft() = std::move(left);
  n->binRight() = std::move(right);
  return n;
}

// Operator chains build trees as deep as they are long, and later stages walk
// them recursively, so a chain counts towards the nesting bound.
void countChainLink(const Parser& p, int& links, const Token& at) {
  // The count belongs to one loop and leaves the parser's own depth alone, so nothing has to be
  // undone afterwards. At depth 2 the 998th link still passes (998 + 2 = 1000) and the 999th
  // raises the nesting error at its operator, before its right operand is parsed.
  if (++links + p.depth() > kMaxParseDepth) Parser::failTooDeep(at);
}

// True for the twelve comparison and set-like tokens; stores the operator
// in *op when op is given.
bool comparisonOp(TokenKind kind, BinOpKind* op) {
  BinOpKind unused;
  // A null op makes this a pure test; redirecting it to a local spares each case a null check. On
  // false, *op is left unwritten.
  if (!op) op = &unused;
  switch (kind) {
    case TokenKind::tkEq: *op = BinOpKind::bkEq; return true;
    case TokenKind::tkNotEq: *op = BinOpKind::bkNotEq; return true;
    case TokenKind::tkLt: *op = BinOpKind::bkLt; return true;
    case TokenKind::tkLtEq: *op = BinOpKind::bkLtEq; return true;
    case TokenKind::tkGt: *op = BinOpKind::bkGt; return true;
    case TokenKind::tkGtEq: *op = BinOpKind::bkGtEq; return true;
    case TokenKind::tkFtsMatch: *op = BinOpKind::bkFtsMatch; return true;
    case TokenKind::tkDistanceOp: *op = BinOpKind::bkDistance; return true;
    case TokenKind::tkJsonContains: *op = BinOpKind::bkJsonContains; return true;
    case TokenKind::tkJsonContainedBy: *op = BinOpKind::bkJsonContainedBy; return true;
    case TokenKind::tkJsonHasAny: *op = BinOpKind::bkJsonHasAny; return true;
    case TokenKind::tkJsonHasAll: *op = BinOpKind::bkJsonHasAll; return true;
    default: return false;
  }
}

}  // namespace

// The guard gives each nested expression a level of its own; parseDefaultExpr relies on this being
// exactly one level.
NodePtr Parser::parseExpr() {
  DepthGuard guard(*this);
  return parseOr();
}

// Marks the one depth at which NOT NULL ends the expression. Called at depth 2, it stores 3, the
// level parseExpr then runs at; an expression nested inside runs at 4 or deeper and no longer
// matches. The previous mark is put back on success and on error alike.
NodePtr Parser::parseDefaultExpr() {
  int saved = notNullStopDepth_;
  notNullStopDepth_ = depth_ + 1;  // the level parseExpr enters
  try {
    NodePtr n = parseExpr();
    notNullStopDepth_ = saved;
    return n;
  } catch (...) {
    notNullStopDepth_ = saved;
    throw;
  }
}

// Folds to the left: a OR b OR c becomes (a OR b) OR c. Each operand is a whole AND chain, which
// is what makes AND bind tighter.
NodePtr Parser::parseOr() {
  NodePtr left = parseAnd();
  int links = 0;
  while (atKind(TokenKind::tkOr)) {
    const Token& op = advance();
    countChainLink(*this, links, op);
    left = binOp(BinOpKind::bkOr, op, std::move(left), parseAnd());
  }
  return left;
}

NodePtr Parser::parseAnd() {
  NodePtr left = parseNot();
  int links = 0;
  while (atKind(TokenKind::tkAnd)) {
    const Token& op = advance();
    countChainLink(*this, links, op);
    left = binOp(BinOpKind::bkAnd, op, std::move(left), parseNot());
  }
  return left;
}

// The operand is a full comparison, so NOT a = 1 AND b groups as (NOT (a = 1)) AND b.
NodePtr Parser::parseNot() {
  bool notNull = stopsAtNotNull() && peekAt(1).kind == TokenKind::tkNull;
  if (atKind(TokenKind::tkNot) && !notNull) {
    const Token& op = advance();
    NodePtr n = newNode(NodeKind::nkUnaryOp, op.line, op.col);
    n->unOp() = UnaryOpKind::ukNot;
    n->unOperand() = parseComparison();
    return n;
  }
  return parseComparison();
}

// The forms after the left operand of a comparison live in helpers of their
// own so that the recursive path through parseComparison keeps a small frame.
[[gnu::noinline]] static NodePtr parseBetweenRest(Parser& p, NodePtr left, bool negated) {
  const Token& at = p.advance();
  NodePtr n = newNode(NodeKind::nkBetweenExpr, at.line, at.col);
  n->betweenExpr() = std::move(left);
  // Both bounds stop below the AND level. With parseExpr here, x BETWEEN 1 AND 5 would read "1 AND
  // 5" as the lower bound and then miss the separator.
  n->betweenLow() = p.parseAddSub();
  p.expect(TokenKind::tkAnd);
  n->betweenHigh() = p.parseAddSub();
  n->betweenNegated() = negated;
  return n;
}

[[gnu::noinline]] static NodePtr parseInRest(Parser& p, NodePtr left, bool negated) {
  const Token& at = p.advance();
  p.expect(TokenKind::tkLParen);
  NodePtr right;
  // Only a leading SELECT makes a subquery; anything else is read as a list with at least one
  // expression. Either node takes the position of the IN token.
  if (p.atKind(TokenKind::tkSelect)) {
    right = newNode(NodeKind::nkSubquery, at.line, at.col);
    right->subQuery() = p.parseSelect();
  } else {
    right = newNode(NodeKind::nkArrayLit, at.line, at.col);
    right->arrayElems().push_back(p.parseExpr());
    while (p.match(TokenKind::tkComma)) right->arrayElems().push_back(p.parseExpr());
  }
  p.expect(TokenKind::tkRParen);
  NodePtr n = newNode(NodeKind::nkInExpr, at.line, at.col);
  n->inLeft() = std::move(left);
  n->inRight() = std::move(right);
  n->inNegated() = negated;
  return n;
}

[[gnu::noinline]] static NodePtr parseLikeRest(Parser& p, NodePtr left, bool negated) {
  const Token& at = p.advance();
  NodePtr n = newNode(NodeKind::nkLikeExpr, at.line, at.col);
  n->likeExpr() = std::move(left);
  // The pattern is an additive expression, so a concatenation after LIKE is taken as one pattern,
  // while a following AND is left to parseAnd.
  n->likePattern() = p.parseAddSub();
  n->likeCaseInsensitive() = at.kind == TokenKind::tkILike;
  n->likeNegated() = negated;
  return n;
}

// The line reported is that of the IS token, not of the token found in place of NULL.
[[gnu::noinline, gnu::cold]] static void failIsWithoutNull(const Token& at, bool negated) {
  throw ValueError(std::string("Expected NULL after IS ") + (negated ? "NOT " : "") + "at line " +
                   std::to_string(at.line));
}

// The NOT after IS is consumed here, without asking stopsAtNotNull, so a IS NOT NULL stays whole
// even within a DEFAULT expression.
[[gnu::noinline]] static NodePtr parseIsRest(Parser& p, NodePtr left) {
  const Token& at = p.advance();
  bool isNegated = p.match(TokenKind::tkNot);
  if (!p.atKind(TokenKind::tkNull)) failIsWithoutNull(at, isNegated);
  p.advance();
  NodePtr n = newNode(NodeKind::nkIsExpr, at.line, at.col);
  n->isExpr() = std::move(left);
  n->isNegated() = isNegated;
  return n;
}

// Comparisons fold to the left, so a < b < c becomes (a < b) < c. Operands come from parseAddSub,
// which leaves the next comparison token to this loop.
[[gnu::noinline]] static NodePtr parseComparisonChain(Parser& p, NodePtr left) {
  BinOpKind op;
  int links = 0;
  while (comparisonOp(p.peek().kind, &op)) {
    const Token& at = p.advance();
    countChainLink(p, links, at);
    left = binOp(op, at, std::move(left), p.parseAddSub());
  }
  return left;
}

NodePtr Parser::parseComparison() {
  NodePtr left = parseAddSub();
  bool negated = false;
  // For DEFAULT 0 NOT NULL the operand 0 is already read and NOT stays unconsumed: no case below
  // matches it, so 0 is returned and the caller finds NOT NULL next. In other places NOT is
  // consumed before it is known which form follows.
  if (atKind(TokenKind::tkNot) && !(stopsAtNotNull() && peekAt(1).kind == TokenKind::tkNull)) {
    advance();
    negated = true;
  }
  switch (peek().kind) {
    case TokenKind::tkBetween: return parseBetweenRest(*this, std::move(left), negated);
    case TokenKind::tkIn: return parseInRest(*this, std::move(left), negated);
    case TokenKind::tkLike:
    case TokenKind::tkILike: return parseLikeRest(*this, std::move(left), negated);
    default: break;
  }
  if (negated) {
    NodePtr n = newNode(NodeKind::nkUnaryOp, 0, 0);
    n->unOp() = UnaryOpKind::ukNot;
    n->unOperand() = std::move(left);
    left = std::move(n);
  }
  if (atKind(TokenKind::tkIs)) return parseIsRest(*this, std::move(left));
  // A plain operand returns here without entering the chain helper, whose loop would do the same
  // test again.
  if (!comparisonOp(peek().kind, nullptr)) return left;
  return parseComparisonChain(*this, std::move(left));
}

// Concatenation shares the level of plus and minus and folds with them from the left. Since
// parseMulDiv supplies the operands, 1 - 2 * 3 becomes 1 - (2 * 3), while 5 - 2 - 1 becomes (5 -
// 2) - 1.
NodePtr Parser::parseAddSub() {
  NodePtr left = parseMulDiv();
  int links = 0;
  for (;;) {
    TokenKind k = peek().kind;
    BinOpKind op;
    if (k == TokenKind::tkPlus) op = BinOpKind::bkAdd;
    else if (k == TokenKind::tkMinus) op = BinOpKind::bkSub;
    else if (k == TokenKind::tkConcat) op = BinOpKind::bkConcat;
    else return left;
    const Token& at = advance();
    countChainLink(*this, links, at);
    left = binOp(op, at, std::move(left), parseMulDiv());
  }
}

// Operands come from parsePostfix, so a JSON access is complete before it is multiplied or
// divided. The first token that is no operator of this level ends the loop unconsumed.
NodePtr Parser::parseMulDiv() {
  NodePtr left = parsePostfix();
  int links = 0;
  for (;;) {
    TokenKind k = peek().kind;
    BinOpKind op;
    if (k == TokenKind::tkStar) op = BinOpKind::bkMul;
    else if (k == TokenKind::tkSlash) op = BinOpKind::bkDiv;
    else if (k == TokenKind::tkPercent) op = BinOpKind::bkMod;
    else return left;
    const Token& at = advance();
    countChainLink(*this, links, at);
    left = binOp(op, at, std::move(left), parsePostfix());
  }
}

// Each arrow wraps everything read so far, so the first key ends up innermost and the last one at
// the root. A key must be a string literal; any other token is an error from expect.
NodePtr Parser::parsePostfix() {
  NodePtr left = parsePrimary();
  int links = 0;
  while (atKind(TokenKind::tkArrowR) || atKind(TokenKind::tkArrowRR)) {
    const Token& arrow = advance();
    countChainLink(*this, links, arrow);
    const Token& key = expect(TokenKind::tkStringLit);
    const Token& after = peek();
    // The node is positioned at the token after the key, whereas the nesting error above points at
    // the arrow.
    NodePtr n = newNode(NodeKind::nkJsonPath, after.line, after.col);
    n->jpLeft() = std::move(left);
    n->jpKey() = key.value;
    n->jpAsText() = arrow.kind == TokenKind::tkArrowRR;
    left = std::move(n);
  }
  return left;
}

}  // namespace velmora
