// Primary expressions (literals, names, calls, aggregates, windows, CASE,
// subqueries, arrays, prefix minus and NOT) and the window clause grammar.
#include <charconv>
#include <cstdlib>

#include "velmoradb/core/errors.h"
#include "velmoradb/query/keywords.h"
#include "velmoradb/query/parser.h"
#include "velmoradb/query/parser_family.h"

namespace velmora {

namespace {

// Accepts the text only if the whole of it is one signed 64-bit decimal integer.
// 9223372036854775807 is the largest value taken; one more throws instead of wrapping.
int64_t toInt(const std::string& text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Tested first because an overflow also fails the general check below and would then lose its
  // own message.
  if (ec == std::errc::result_out_of_range) throw ValueError("Parsed integer outside of valid range");
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    throw ValueError("invalid integer: " + text);
  }
  return v;
}

double toFloat(const std::string& text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc() && end == text.data() + text.size()) return v;
  // from_chars refuses a literal beyond the double range; strtod reads it as
  // infinity.
  char* stop = nullptr;
  v = std::strtod(text.c_str(), &stop);
  // Text such as 1.5x also reaches strtod, since from_chars stopped before its end; the end
  // pointer refuses it here, so only a complete number gets through.
  if (text.empty() || stop != text.c_str() + text.size()) throw ValueError("invalid float: " + text);
  return v;
}

// Reads a comma-separated argument list up to, not including, ")".
void readArgs(Parser& p, Nodes& out) {
  // Lets f() through with no arguments. Once a comma has been taken, another expression is
  // required.
  if (p.atKind(TokenKind::tkRParen)) return;
  out.push_back(p.parseExpr());
  while (p.match(TokenKind::tkComma)) out.push_back(p.parseExpr());
}

// Each primary form has a helper of its own so that the frames on the
// recursive path (parentheses, unary operators) stay small.
[[gnu::noinline]] NodePtr parseLiteral(Parser& p) {
  // The caller must already have checked the kind: parsePrimary sends only the kinds it lists, and
  // everything without a case of its own ends up as a boolean.
  const Token& t = p.advance();
  NodePtr n;
  switch (t.kind) {
    case TokenKind::tkIntLit:
      n = newNode(NodeKind::nkIntLit, t.line, t.col);
      n->intVal() = toInt(t.value);
      break;
    case TokenKind::tkFloatLit:
      n = newNode(NodeKind::nkFloatLit, t.line, t.col);
      n->floatVal() = toFloat(t.value);
      break;
    case TokenKind::tkStringLit:
      n = newNode(NodeKind::nkStringLit, t.line, t.col);
      n->strVal() = t.value;
      break;
    case TokenKind::tkNull: n = newNode(NodeKind::nkNullLit, t.line, t.col); break;
    case TokenKind::tkCurrentUser: n = newNode(NodeKind::nkCurrentUser, t.line, t.col); break;
    case TokenKind::tkCurrentRole: n = newNode(NodeKind::nkCurrentRole, t.line, t.col); break;
    case TokenKind::tkStar: n = newNode(NodeKind::nkStar, t.line, t.col); break;
    case TokenKind::tkPlaceholder: n = newNode(NodeKind::nkPlaceholder, t.line, t.col); break;
    default:  // tkTrue, tkFalse, tkBoolLit
      n = newNode(NodeKind::nkBoolLit, t.line, t.col);
      // A tkTrue token is true whatever its text; the other kinds are true only for the exact
      // lower-case text "true".
      n->boolVal() = t.kind == TokenKind::tkTrue || t.value == "true";
      break;
  }
  return n;
}

// Keep this set in step with rowLiteral. A kind added here without a case there would fall into
// its default branch and be stored as a boolean.
bool isRowLiteral(TokenKind kind) {
  switch (kind) {
    case TokenKind::tkIntLit:
    case TokenKind::tkFloatLit:
    case TokenKind::tkStringLit:
    case TokenKind::tkTrue:
    case TokenKind::tkFalse:
    case TokenKind::tkBoolLit:
    case TokenKind::tkNull:
      return true;
    default:
      return false;
  }
}

// The value parseLiteral gives the token, without its node.
RowLiteral rowLiteral(const Token& t) {
  RowLiteral v;
  switch (t.kind) {
    case TokenKind::tkIntLit:
      v.kind = NodeKind::nkIntLit;
      v.intVal = toInt(t.value);
      break;
    case TokenKind::tkFloatLit:
      v.kind = NodeKind::nkFloatLit;
      v.floatVal = toFloat(t.value);
      break;
    case TokenKind::tkStringLit:
      v.kind = NodeKind::nkStringLit;
      v.strVal = t.value;
      break;
    // NULL keeps the default-constructed RowLiteral, so this case relies on that default standing
    // for a null value.
    case TokenKind::tkNull:
      break;
    default:  // tkTrue, tkFalse, tkBoolLit
      v.kind = NodeKind::nkBoolLit;
      // A boolean shares intVal with integers, as 0 or 1; only kind tells the two apart.
      v.intVal = t.kind == TokenKind::tkTrue || t.value == "true";
      break;
  }
  return v;
}

// Plain parentheses leave no node behind: (a + b) returns the inner expression, and the grouping
// survives only in the shape of the tree. A SELECT right after the parenthesis becomes an
// nkSubquery instead.
[[gnu::noinline]] NodePtr parseParenthesised(Parser& p) {
  const Token& open = p.advance();
  if (p.atKind(TokenKind::tkSelect)) {
    NodePtr n = newNode(NodeKind::nkSubquery, open.line, open.col);
    n->subQuery() = p.parseSelect();
    p.expect(TokenKind::tkRParen);
    return n;
  }
  NodePtr e = p.parseExpr();
  p.expect(TokenKind::tkRParen);
  return e;
}

[[gnu::noinline]] NodePtr parseArrayLiteral(Parser& p) {
  const Token& open = p.advance();
  NodePtr n = newNode(NodeKind::nkArrayLit, open.line, open.col);
  // An empty [] is valid and gives a node with no elements.
  if (!p.atKind(TokenKind::tkRBracket)) {
    n->arrayElems().push_back(p.parseExpr());
    while (p.match(TokenKind::tkComma)) n->arrayElems().push_back(p.parseExpr());
  }
  p.expect(TokenKind::tkRBracket);
  return n;
}

[[gnu::noinline]] NodePtr parseExistsExpr(Parser& p) {
  const Token& at = p.advance();
  p.expect(TokenKind::tkLParen);
  NodePtr n = newNode(NodeKind::nkExists, at.line, at.col);
  // The query hangs directly on the nkExists node, with no nkSubquery in between, so the
  // parentheses are read here and not by parseParenthesised.
  n->existsQuery() = p.parseSelect();
  p.expect(TokenKind::tkRParen);
  return n;
}

[[gnu::noinline]] NodePtr parseUnary(Parser& p) {
  // A run of prefix operators such as NOT NOT NOT x recurses between parsePrimary and this
  // function without passing through parseExpr, so it needs a guard of its own.
  DepthGuard guard(p);
  const Token& op = p.advance();
  NodePtr n = newNode(NodeKind::nkUnaryOp, op.line, op.col);
  n->unOp() = op.kind == TokenKind::tkNot ? UnaryOpKind::ukNot : UnaryOpKind::ukNeg;
  // The operand is one primary, not a full expression: for -a * b the node covers a alone and "*
  // b" is left for the caller.
  n->unOperand() = p.parsePrimary();
  return n;
}

[[gnu::noinline]] NodePtr parseCaseExpr(Parser& p) {
  const Token& at = p.advance();
  NodePtr n = newNode(NodeKind::nkCase, at.line, at.col);
  // CASE x WHEN 1 ... stores x as the operand, while CASE WHEN x = 1 ... leaves the operand unset.
  // That is how later code can tell the two forms apart.
  if (!p.atKind(TokenKind::tkWhen)) n->caseOperand() = p.parseExpr();
  while (p.match(TokenKind::tkWhen)) {
    NodePtr cond = p.parseExpr();
    p.expect(TokenKind::tkThen);
    NodePtr result = p.parseExpr();
    n->caseWhens().emplace_back(std::move(cond), std::move(result));
  }
  if (p.match(TokenKind::tkElse)) n->caseElse() = p.parseExpr();
  p.expect(TokenKind::tkEnd);
  return n;
}

// A name, a dotted path, a function call or a window function call.
[[gnu::noinline]] NodePtr parseNameOrCall(Parser& p) {
  // t is read again after the arguments have been parsed, so what it is bound to must outlive
  // those calls.
  const Token& t = p.advance();
  if (p.match(TokenKind::tkLParen)) {
    // Whether this is a plain or a window call shows only after the closing parenthesis, so the
    // arguments are gathered first and then moved into the node that fits.
    Nodes args;
    readArgs(p, args);
    p.expect(TokenKind::tkRParen);
    // Only looks at OVER without taking it, because parseOverClause expects to read that token
    // itself.
    if (p.atKind(TokenKind::tkOver)) {
      NodePtr n = newNode(NodeKind::nkWindowExpr, t.line, t.col);
      n->winFunc() = t.value;
      n->winArgs() = std::move(args);
      n->winOver() = p.parseOverClause();
      return n;
    }
    NodePtr n = newNode(NodeKind::nkFuncCall, t.line, t.col);
    n->funcName() = t.value;
    n->funcArgs() = std::move(args);
    return n;
  }
  Texts parts{t.value};
  while (p.match(TokenKind::tkDot)) parts.push_back(p.expect(TokenKind::tkIdent).value);
  // A single name a becomes an nkIdent; a.b.c becomes an nkPath with three parts. After a dot only
  // a tkIdent is accepted, even though the first part may be a window keyword.
  if (parts.size() == 1) {
    NodePtr n = newNode(NodeKind::nkIdent, t.line, t.col);
    n->identName() = t.value;
    return n;
  }
  NodePtr n = newNode(NodeKind::nkPath, t.line, t.col);
  n->pathParts() = std::move(parts);
  return n;
}

// Unlike a window keyword, an aggregate keyword must be followed by a parenthesis and cannot serve
// as a bare name.
[[gnu::noinline]] NodePtr parseAggregateCall(Parser& p) {
  const Token& t = p.advance();
  p.expect(TokenKind::tkLParen);
  NodePtr n = newNode(NodeKind::nkFuncCall, t.line, t.col);
  // Lower-cased so that COUNT and count give the same name; parseNameOrCall keeps the token's text
  // as it is.
  n->funcName() = lowerUnicode(t.value);
  n->funcDistinct() = p.match(TokenKind::tkDistinct);
  readArgs(p, n->funcArgs());
  p.expect(TokenKind::tkRParen);
  if (p.match(TokenKind::tkFilter)) {
    p.expect(TokenKind::tkLParen);
    p.expect(TokenKind::tkWhere);
    n->funcFilter() = p.parseExpr();
    p.expect(TokenKind::tkRParen);
  }
  return n;
}

}  // namespace

// On false no token has been consumed and out is unchanged, so the caller can parse the same list
// as expressions. On true the whole list has been consumed and its rows appended to out.
bool readLiteralRows(Parser& p, LiteralRows& out) {
  // A look over the tokens first: a list of another shape is left whole to
  // the expression parser, which also gives its errors.
  int64_t at = 0;
  size_t rows = 0, width = 0;
  for (;;) {
    if (p.peekAt(at++).kind != TokenKind::tkLParen) return false;
    size_t values = 0;
    for (;;) {
      if (!isRowLiteral(p.peekAt(at).kind)) return false;
      const TokenKind next = p.peekAt(at + 1).kind;
      // Steps over a value and its separator. In (1, 2) the values sit at offsets 1 and 3, and the
      // row ends with at = 5, just past the closing parenthesis.
      at += 2;
      ++values;
      if (next == TokenKind::tkRParen) break;
      if (next != TokenKind::tkComma) return false;
    }
    // The first row's width only sizes the reserve below. Row lengths are not compared, so rows of
    // unequal length pass through as written.
    if (rows++ == 0) width = values;
    if (p.peekAt(at).kind != TokenKind::tkComma) break;
    ++at;
  }
  // Short lists go to the expression parser too. This must be decided before the first advance,
  // while returning false is still possible.
  if (rows < kLiteralRowsFrom) return false;
  out.reserve(rows);
  // The second pass does not check token kinds again; it relies on the scan above. An integer out
  // of range still throws here, when earlier rows may already be in out.
  do {
    p.advance();  // "("
    std::vector<RowLiteral> row;
    row.reserve(width);
    do {
      row.push_back(rowLiteral(p.advance()));
    } while (p.advance().kind == TokenKind::tkComma);  // "," or ")"
    out.push_back(std::move(row));
  } while (p.match(TokenKind::tkComma));
  return true;
}

NodePtr Parser::parsePrimary() {
  const Token& t = peek();
  using TK = TokenKind;
  // A DEFAULT expression cannot start with NOT NULL: the value is missing.
  // Nested forms (parentheses, calls, CASE, a prefix operator's operand) are
  // a level deeper, where NOT NULL is an operand again.
  if (stopsAtNotNull() && t.kind == TK::tkNot && peekAt(1).kind == TK::tkNull) failUnexpected(t);

  switch (t.kind) {
    case TK::tkIntLit:
    case TK::tkFloatLit:
    case TK::tkStringLit:
    case TK::tkTrue:
    case TK::tkFalse:
    case TK::tkBoolLit:
    case TK::tkNull:
    case TK::tkCurrentUser:
    case TK::tkCurrentRole:
    case TK::tkStar:
    case TK::tkPlaceholder: return parseLiteral(*this);
    case TK::tkLParen: return parseParenthesised(*this);
    case TK::tkLBracket: return parseArrayLiteral(*this);
    // A query as an operand is written in parentheses: read bare, its select
    // list would take the operators that follow it (SELECT 1 AS a * 2).
    case TK::tkSelect:
      throw ValueError("A subquery must be written in parentheses: (SELECT ...) at line " + std::to_string(t.line) +
                       ", col " + std::to_string(t.col));
    case TK::tkExists: return parseExistsExpr(*this);
    case TK::tkNot:
    case TK::tkMinus: return parseUnary(*this);
    case TK::tkCase: return parseCaseExpr(*this);
    case TK::tkIdent: return parseNameOrCall(*this);
    default: break;
  }
  // These keywords are read as names: followed by a parenthesis they are calls, otherwise plain
  // identifiers or the start of a path.
  if (isWindowKeyword(t.kind)) return parseNameOrCall(*this);
  if (isAggregateKeyword(t.kind)) return parseAggregateCall(*this);
  // No return follows, so failUnexpected must always leave by throwing.
  failUnexpected(t);
}

// Every part inside the parentheses is optional but their order is fixed: PARTITION BY, ORDER BY,
// frame. OVER () gives a node with all three unset.
NodePtr Parser::parseOverClause() {
  expect(TokenKind::tkOver);
  expect(TokenKind::tkLParen);
  NodePtr n = newNode(NodeKind::nkOverClause, 0, 0);
  if (match(TokenKind::tkPartition)) {
    expect(TokenKind::tkBy);
    n->overPartition().push_back(parseExpr());
    while (match(TokenKind::tkComma)) n->overPartition().push_back(parseExpr());
  }
  if (match(TokenKind::tkOrder)) {
    expect(TokenKind::tkBy);
    do {
      NodePtr key = newNode(NodeKind::nkOrderBy, 0, 0);
      key->orderByExpr() = parseExpr();
      // True means descending. ASC is consumed but changes nothing, as it is the default.
      if (match(TokenKind::tkDesc)) key->orderByDir() = true;
      else match(TokenKind::tkAsc);
      n->overOrderBy().push_back(std::move(key));
    } while (match(TokenKind::tkComma));
  }
  if (atKind(TokenKind::tkRows) || atKind(TokenKind::tkRange)) n->overFrame() = parseFrameSpec();
  expect(TokenKind::tkRParen);
  return n;
}

NodePtr Parser::parseFrameSpec() {
  const Token& mode = advance();
  NodePtr n = newNode(NodeKind::nkFrameSpec, 0, 0);
  n->frameMode() = mode.value;
  if (match(TokenKind::tkBetween)) {
    n->frameStartType() = parseFrameBoundary();
    expect(TokenKind::tkAnd);
    n->frameEndType() = parseFrameBoundary();
  } else {
    // The short form gives only the start, and the end is filled in: ROWS 3 PRECEDING is stored as
    // "3 PRECEDING" to "CURRENT ROW".
    n->frameStartType() = parseFrameBoundary();
    n->frameEndType() = "CURRENT ROW";
  }
  return n;
}

// Boundaries are returned as text in a fixed upper-case spelling, whatever the case in the query,
// so consumers can compare strings.
std::string Parser::parseFrameBoundary() {
  if (match(TokenKind::tkUnbounded)) {
    if (match(TokenKind::tkPreceding)) return "UNBOUNDED PRECEDING";
    if (match(TokenKind::tkFollowing)) return "UNBOUNDED FOLLOWING";
    throw ValueError("Expected PRECEDING or FOLLOWING after UNBOUNDED");
  }
  if (match(TokenKind::tkCurrent)) {
    expect(TokenKind::tkRow);
    return "CURRENT ROW";
  }
  // Only one integer or name may be the offset: 2 PRECEDING gives "2 PRECEDING". A prefix minus
  // makes a unary node and is refused below, and in n + 1 the plus sign fails the PRECEDING or
  // FOLLOWING check.
  NodePtr n = parsePrimary();
  std::string offset;
  if (n->kind == NodeKind::nkIntLit) {
    offset = std::to_string(n->intVal());
  } else if (n->kind == NodeKind::nkIdent) {
    offset = n->identName();
  } else {
    throw ValueError("Expected integer literal or identifier in frame boundary, got " +
                     std::string(toString(n->kind)));
  }
  if (match(TokenKind::tkPreceding)) return offset + " PRECEDING";
  if (match(TokenKind::tkFollowing)) return offset + " FOLLOWING";
  throw ValueError("Expected PRECEDING or FOLLOWING after frame offset");
}

}  // namespace velmora
