// INSERT, UPDATE and DELETE: target, column list, VALUES rows, ON CONFLICT
// with its DO NOTHING / DO UPDATE SET action, SET assignments, WHERE and
// RETURNING. INTO, FROM and the "=" of a SET assignment may be left out.
#include "velmoradb/core/errors.h"
#include "velmoradb/query/parser.h"
#include "velmoradb/query/parser_family.h"

namespace velmora {

namespace {

using TK = TokenKind;

// column [=] value {, column [=] value}; "==" lexes as tkEq too.
void readSetList(Parser& p, Nodes& out) {
  do {
    Token column = p.expect(TK::tkIdent);
    p.match(TK::tkEq);
    out.push_back(newAssignment(column.value, p.parseExpr()));
  } while (p.match(TK::tkComma));
}

// The action words start here: DO followed by NOTHING or UPDATE.
bool atConflictAction(const Parser& p) {
  return atWord(p, "do") && (atWordAhead(p, 1, "nothing") || p.peekAt(1).kind == TK::tkUpdate);
}

// After ON CONFLICT: an optional target expression, then DO NOTHING or
// DO UPDATE SET assignments. The action is required, so that no part of the
// clause is left for the statement loop.
void parseConflictClause(Parser& p, Node& ins) {
  if (!atConflictAction(p)) ins.insConflict() = p.parseExpr();
  if (!atWord(p, "do")) Parser::failUnexpected(p.peek());
  p.advance();
  if (atWord(p, "nothing")) {
    p.advance();
    ins.insConflictAction() = "NOTHING";
    return;
  }
  if (!p.atKind(TK::tkUpdate)) Parser::failUnexpected(p.peek());
  p.advance();
  p.expect(TK::tkSet);
  ins.insConflictAction() = "UPDATE";
  readSetList(p, ins.insConflictSet());
}

}  // namespace

NodePtr Parser::parseInsert() {
  Token at = expect(TK::tkInsert);
  NodePtr n = newNode(NodeKind::nkInsert, at.line, at.col);
  match(TK::tkInto);
  n->insTarget() = expect(TK::tkIdent).value;
  if (match(TK::tkLParen)) {
    readExprList(*this, n->insFields());
    expect(TK::tkRParen);
  }
  if (match(TK::tkValues) && !readLiteralRows(*this, n->insLiteralRows())) {
    do {
      NodePtr row = newNode(NodeKind::nkArrayLit, 0, 0);
      if (match(TK::tkLParen)) {
        readExprList(*this, row->arrayElems());
        expect(TK::tkRParen);
      } else {
        row->arrayElems().push_back(parseExpr());
      }
      n->insValues().push_back(std::move(row));
    } while (match(TK::tkComma));
  }
  if (match(TK::tkOn) && atWord(*this, "conflict")) {
    advance();
    parseConflictClause(*this, *n);
  }
  if (match(TK::tkReturning)) readExprList(*this, n->insReturning());
  return n;
}

NodePtr Parser::parseUpdate() {
  Token at = expect(TK::tkUpdate);
  NodePtr n = newNode(NodeKind::nkUpdate, at.line, at.col);
  n->updTarget() = expect(TK::tkIdent).value;
  if (match(TK::tkSet)) readSetList(*this, n->updSet());
  if (match(TK::tkWhere)) n->updWhere() = newWhere(parseExpr());
  if (match(TK::tkReturning)) readExprList(*this, n->updReturning());
  return n;
}

NodePtr Parser::parseDelete() {
  Token at = expect(TK::tkDelete);
  NodePtr n = newNode(NodeKind::nkDelete, at.line, at.col);
  match(TK::tkFrom);
  n->delTarget() = expect(TK::tkIdent).value;
  if (match(TK::tkWhere)) n->delWhere() = newWhere(parseExpr());
  if (match(TK::tkReturning)) readExprList(*this, n->delReturning());
  return n;
}

}  // namespace velmora
