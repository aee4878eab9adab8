// Access-control statements: CREATE and DROP USER, CREATE and DROP POLICY
// (row-level security), GRANT and REVOKE of one table privilege.
#include "velmoradb/core/errors.h"
#include "velmoradb/query/parser.h"
#include "velmoradb/query/parser_family.h"

namespace velmora {

namespace {

using TK = TokenKind;

// SELECT, INSERT, UPDATE, DELETE or any plain word, upper-cased; `message`
// (no position) for every other token, which is left unconsumed.
std::string readPrivilegeWord(Parser& p, const char* message) {
  switch (p.peek().kind) {
    case TK::tkSelect:
    case TK::tkInsert:
    case TK::tkUpdate:
    case TK::tkDelete:
    case TK::tkIdent:
      return upperUnicode(p.advance().value);
    default:
      throw ValueError(message);
  }
}

}  // namespace

NodePtr Parser::parseCreateUser() {
  Token at = expect(TK::tkCreate);
  expect(TK::tkUser);
  NodePtr n = newNode(NodeKind::nkCreateUser, at.line, at.col);
  n->cuName() = expect(TK::tkIdent).value;
  // Options in any order, WITH optional: a PASSWORD written without WITH or
  // after SUPERUSER still sets the password instead of being dropped.
  match(TK::tkWith);
  for (;;) {
    if (atWord(*this, "password")) {
      advance();
      n->cuPassword() = expect(TK::tkStringLit).value;
    } else if (atWord(*this, "superuser")) {
      advance();
      n->cuSuperuser() = true;
    } else if (atWord(*this, "nosuperuser")) {
      advance();
      n->cuSuperuser() = false;
    } else {
      break;
    }
  }
  return n;
}

NodePtr Parser::parseDropUser() {
  Token at = expect(TK::tkDrop);
  expect(TK::tkUser);
  readIfExists(*this);  // accepted without leaving a trace
  NodePtr n = newNode(NodeKind::nkDropUser, at.line, at.col);
  n->duName() = expect(TK::tkIdent).value;
  return n;
}

NodePtr Parser::parseCreatePolicy() {
  Token at = expect(TK::tkCreate);
  expect(TK::tkPolicy);
  NodePtr n = newNode(NodeKind::nkCreatePolicy, at.line, at.col);
  n->cpName() = expect(TK::tkIdent).value;
  expect(TK::tkOn);
  n->cpTable() = expect(TK::tkIdent).value;
  n->cpCommand() = "ALL";
  if (match(TK::tkFor)) {
    if (match(TK::tkAll)) {
      n->cpCommand() = "ALL";
    } else {
      n->cpCommand() = readPrivilegeWord(
          *this, "Expected ALL, SELECT, INSERT, UPDATE, or DELETE in POLICY definition");
    }
  }
  // USING and WITH CHECK in either order, each at most once.
  for (;;) {
    if (!n->cpUsing() && match(TK::tkUsing)) {
      n->cpUsing() = parseExpr();
    } else if (!n->cpWithCheck() && match(TK::tkWith)) {
      expect(TK::tkCheck);
      n->cpWithCheck() = parseExpr();
    } else {
      break;
    }
  }
  return n;
}

NodePtr Parser::parseDropPolicy() {
  Token at = expect(TK::tkDrop);
  expect(TK::tkPolicy);
  readIfExists(*this);  // accepted without leaving a trace
  NodePtr n = newNode(NodeKind::nkDropPolicy, at.line, at.col);
  n->dpName() = expect(TK::tkIdent).value;
  expect(TK::tkOn);
  n->dpTable() = expect(TK::tkIdent).value;
  return n;
}

NodePtr Parser::parseGrant() {
  Token at = expect(TK::tkGrant);
  NodePtr n = newNode(NodeKind::nkGrant, at.line, at.col);
  n->grPrivilege() = readPrivilegeWord(*this, "Expected privilege in GRANT");
  expect(TK::tkOn);
  n->grTable() = expect(TK::tkIdent).value;
  expect(TK::tkTo);
  n->grGrantee() = expect(TK::tkIdent).value;
  return n;
}

NodePtr Parser::parseRevoke() {
  Token at = expect(TK::tkRevoke);
  NodePtr n = newNode(NodeKind::nkRevoke, at.line, at.col);
  n->rvPrivilege() = readPrivilegeWord(*this, "Expected privilege in REVOKE");
  expect(TK::tkOn);
  n->rvTable() = expect(TK::tkIdent).value;
  expect(TK::tkFrom);
  n->rvGrantee() = expect(TK::tkIdent).value;
  return n;
}

}  // namespace velmora
