// Index, view and trigger statements. A trigger's action is kept as
// statement text (rendered from its tokens) that the trigger runner parses
// again each time the trigger fires.
#include "velmoradb/core/errors.h"
#include "velmoradb/query/parser.h"
#include "velmoradb/query/parser_family.h"

namespace velmora {

namespace {

using TK = TokenKind;

IndexKind indexKindOf(const std::string& method) {
  std::string m = lowerUnicode(method);
  if (m == "fts" || m == "fulltext") return IndexKind::ikFullText;
  if (m == "hnsw") return IndexKind::ikHnsw;
  if (m == "ivfpq") return IndexKind::ikIvfPq;
  return IndexKind::ikBTree;
}

}  // namespace

NodePtr Parser::parseCreateIndex() {
  Token at = expect(TK::tkCreate);
  NodePtr n = newNode(NodeKind::nkCreateIndex, at.line, at.col);
  n->ciUnique() = match(TK::tkUnique);
  expect(TK::tkIndex);
  if (atKind(TK::tkIdent)) n->ciName() = advance().value;
  match(TK::tkOn);
  n->ciTarget() = expect(TK::tkIdent).value;
  // The two parentheses are optional, each on its own.
  match(TK::tkLParen);
  do {
    n->ciColumns().push_back(expect(TK::tkIdent).value);
  } while (match(TK::tkComma));
  match(TK::tkRParen);
  if (match(TK::tkUsing)) n->ciKind() = indexKindOf(expect(TK::tkIdent).value);
  return n;
}

NodePtr Parser::parseDropIndex() {
  Token at = expect(TK::tkDrop);
  expect(TK::tkIndex);
  readIfExists(*this);  // accepted without leaving a trace
  NodePtr n = newNode(NodeKind::nkDropIndex, at.line, at.col);
  // By name, or by the index's key: the table, a dot and its columns.
  n->diName() = expect(TK::tkIdent).value;
  while (match(TK::tkDot)) n->diName() += "." + expect(TK::tkIdent).value;
  return n;
}

NodePtr Parser::parseCreateView() {
  Token at = expect(TK::tkCreate);
  if (match(TK::tkOr)) expect(TK::tkIdent);  // OR REPLACE: any word is accepted
  expect(TK::tkView);
  NodePtr n = newNode(NodeKind::nkCreateView, at.line, at.col);
  n->cvName() = expect(TK::tkIdent).value;
  expect(TK::tkAs);
  n->cvQuery() = parseSelect();
  return n;
}

NodePtr Parser::parseDropView() {
  Token at = expect(TK::tkDrop);
  expect(TK::tkView);
  readIfExists(*this);  // accepted without leaving a trace
  NodePtr n = newNode(NodeKind::nkDropView, at.line, at.col);
  n->dvName() = expect(TK::tkIdent).value;
  return n;
}

NodePtr Parser::parseCreateTrigger() {
  Token at = expect(TK::tkCreate);
  expect(TK::tkTrigger);
  NodePtr n = newNode(NodeKind::nkCreateTrigger, at.line, at.col);
  n->trigName() = expect(TK::tkIdent).value;
  switch (peek().kind) {
    case TK::tkBefore:
      advance();
      n->trigTiming() = "before";
      break;
    case TK::tkAfter:
      advance();
      n->trigTiming() = "after";
      break;
    case TK::tkInstead:
      advance();
      expect(TK::tkOf);
      n->trigTiming() = "instead of";
      break;
    default:
      throw ValueError("Expected BEFORE, AFTER, or INSTEAD OF in TRIGGER definition");
  }
  switch (peek().kind) {
    case TK::tkInsert:
      n->trigEvent() = "insert";
      break;
    case TK::tkUpdate:
      n->trigEvent() = "update";
      break;
    case TK::tkDelete:
      n->trigEvent() = "delete";
      break;
    default:
      throw ValueError("Expected INSERT, UPDATE, or DELETE in TRIGGER definition");
  }
  advance();
  expect(TK::tkOn);
  n->trigTable() = expect(TK::tkIdent).value;
  expect(TK::tkAs);
  // The action is every token up to the first ";" or the end, unparsed.
  auto begin = static_cast<size_t>(pos());
  while (!atKind(TK::tkSemicolon) && !atKind(TK::tkEof)) advance();
  NodePtr action = newNode(NodeKind::nkStringLit, 0, 0);
  action->strVal() = renderTokens(tokens(), begin, static_cast<size_t>(pos()));
  n->trigAction() = std::move(action);
  return n;
}

NodePtr Parser::parseDropTrigger() {
  Token at = expect(TK::tkDrop);
  expect(TK::tkTrigger);
  readIfExists(*this);  // accepted without leaving a trace
  NodePtr n = newNode(NodeKind::nkDropTrigger, at.line, at.col);
  n->trigDropName() = expect(TK::tkIdent).value;
  return n;
}

}  // namespace velmora
