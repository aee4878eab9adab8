// MERGE: a target table, a source table or parenthesised query, the join
// condition and up to two WHEN clauses, each at most once (MATCHED THEN
// UPDATE SET, NOT MATCHED THEN INSERT (columns) VALUES (values)).
#include "velmoradb/core/errors.h"
#include "velmoradb/query/parser.h"
#include "velmoradb/query/parser_family.h"

namespace velmora {

namespace {

using TK = TokenKind;

// [AS] name; without AS only a plain identifier is an alias (USING and ON
// are keywords, so they end it).
std::string readOptionalAlias(Parser& p) {
  if (p.match(TK::tkAs)) return p.expect(TK::tkIdent).value;
  if (p.atKind(TK::tkIdent)) return p.advance().value;
  return "";
}

}  // namespace

NodePtr Parser::parseMerge() {
  Token at = expect(TK::tkMerge);
  NodePtr n = newNode(NodeKind::nkMerge, at.line, at.col);
  match(TK::tkInto);
  n->mergeTarget() = expect(TK::tkIdent).value;
  n->mergeTargetAlias() = readOptionalAlias(*this);
  expect(TK::tkUsing);
  if (match(TK::tkLParen)) {
    n->mergeSource() = parseSelect();
    expect(TK::tkRParen);
  } else {
    NodePtr source = newNode(NodeKind::nkIdent, at.line, at.col);
    source->identName() = expect(TK::tkIdent).value;
    n->mergeSource() = std::move(source);
  }
  n->mergeSourceAlias() = readOptionalAlias(*this);
  expect(TK::tkOn);
  n->mergeOn() = parseExpr();
  // Each clause at most once, in either order.
  while (match(TK::tkWhen)) {
    if (match(TK::tkNot)) {
      if (!n->mergeNotMatchedInsert().empty()) failUnexpected(peek());
      expect(TK::tkMatched);
      expect(TK::tkThen);
      expect(TK::tkInsert);
      expect(TK::tkLParen);
      do {
        NodePtr column = newNode(NodeKind::nkIdent, 0, 0);
        column->identName() = expect(TK::tkIdent).value;
        n->mergeNotMatchedInsert().push_back(std::move(column));
      } while (match(TK::tkComma));
      expect(TK::tkRParen);
      expect(TK::tkValues);
      expect(TK::tkLParen);
      readExprList(*this, n->mergeNotMatchedValues());
      expect(TK::tkRParen);
    } else {
      if (!n->mergeMatchedUpdate().empty()) failUnexpected(peek());
      expect(TK::tkMatched);
      expect(TK::tkThen);
      expect(TK::tkUpdate);
      expect(TK::tkSet);
      do {
        Token column = expect(TK::tkIdent);
        expect(TK::tkEq);  // required here, unlike UPDATE's SET
        n->mergeMatchedUpdate().push_back(newAssignment(column.value, parseExpr()));
      } while (match(TK::tkComma));
    }
  }
  return n;
}

}  // namespace velmora
