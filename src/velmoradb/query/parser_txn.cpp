// Transaction statements (BEGIN, COMMIT, ROLLBACK, each with one optional
// word such as TRANSACTION or WORK) and EXPLAIN [ANALYZE] statement.
#include "velmoradb/core/errors.h"
#include "velmoradb/query/parser.h"
#include "velmoradb/query/parser_family.h"

namespace velmora {

NodePtr Parser::parseBeginTxn() {
  Token at = expect(TokenKind::tkBegin);
  NodePtr n = newNode(NodeKind::nkBeginTxn, at.line, at.col);
  match(TokenKind::tkIdent);  // TRANSACTION, WORK, ...; no mode is read
  return n;
}

NodePtr Parser::parseCommitTxn() {
  Token at = expect(TokenKind::tkCommit);
  NodePtr n = newNode(NodeKind::nkCommitTxn, at.line, at.col);
  match(TokenKind::tkIdent);
  return n;
}

NodePtr Parser::parseRollbackTxn() {
  Token at = expect(TokenKind::tkRollback);
  NodePtr n = newNode(NodeKind::nkRollbackTxn, at.line, at.col);
  match(TokenKind::tkIdent);
  return n;
}

NodePtr Parser::parseExplain() {
  Token at = expect(TokenKind::tkExplain);
  NodePtr n = newNode(NodeKind::nkExplainStmt, at.line, at.col);
  if (atWord(*this, "analyze")) {
    advance();
    n->expAnalyze() = true;
  }
  n->expStmt() = parseStatement();
  return n;
}

}  // namespace velmora
