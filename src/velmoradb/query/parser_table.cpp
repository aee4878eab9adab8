// Table statements: CREATE TABLE with column definitions, types, column and
// table constraints; ALTER TABLE with the row-level-security switches and
// ADD COLUMN; DROP TABLE.
#include "velmoradb/core/errors.h"
#include "velmoradb/query/parser.h"
#include "velmoradb/query/parser_family.h"

namespace velmora {

namespace {

using TK = TokenKind;

// "(" name {, name} ")"
void readNameList(Parser& p, Texts& out) {
  p.expect(TK::tkLParen);
  do {
    out.push_back(p.expect(TK::tkIdent).value);
  } while (p.match(TK::tkComma));
  p.expect(TK::tkRParen);
}

NodePtr newConstraint(std::string type) {
  NodePtr c = newNode(NodeKind::nkConstraintDef, 0, 0);
  c->cstType() = std::move(type);
  return c;
}

// At most one ON DELETE|UPDATE action after a foreign key's target. Stored
// texts are "CASCADE", "SET NULL" and "RESTRICT"; NO ACTION is the same as
// no clause. An ON that does not form a known action is an error, so that
// its words never turn into further column definitions.
void readReferentialAction(Parser& p, Node& c) {
  if (!p.match(TK::tkOn)) return;
  Token which = p.peek();
  if (which.kind != TK::tkDelete && which.kind != TK::tkUpdate) Parser::failUnexpected(which);
  p.advance();
  std::string action;
  Token word = p.peek();
  if (word.kind == TK::tkCascade) {
    p.advance();
    action = "CASCADE";
  } else if (word.kind == TK::tkSet) {
    p.advance();
    p.expect(TK::tkNull);
    action = "SET NULL";
  } else if (word.kind == TK::tkRestrict) {
    p.advance();
    action = "RESTRICT";
  } else if (atWord(p, "no") && atWordAhead(p, 1, "action")) {
    p.advance();
    p.advance();
  } else {
    Parser::failUnexpected(word);
  }
  (which.kind == TK::tkDelete ? c.cstOnDelete() : c.cstOnUpdate()) = action;
}

// REFERENCES table [(columns)] [action], with REFERENCES already taken.
void readReferences(Parser& p, Node& c) {
  c.cstRefTable() = p.expect(TK::tkIdent).value;
  if (p.atKind(TK::tkLParen)) readNameList(p, c.cstRefColumns());
  readReferentialAction(p, c);
}

NodePtr readTableConstraint(Parser& p) {
  Token t = p.advance();
  NodePtr c;
  switch (t.kind) {
    case TK::tkPrimary:
      p.expect(TK::tkKey);
      c = newConstraint("pkey");
      if (p.atKind(TK::tkLParen)) readNameList(p, c->cstColumns());
      break;
    case TK::tkForeign:
      p.expect(TK::tkKey);
      c = newConstraint("fkey");
      if (p.atKind(TK::tkLParen)) readNameList(p, c->cstColumns());
      p.expect(TK::tkReferences);
      readReferences(p, *c);
      break;
    case TK::tkUnique:
      c = newConstraint("unique");
      if (p.atKind(TK::tkLParen)) readNameList(p, c->cstColumns());
      break;
    default:  // tkCheck
      c = newConstraint("check");
      p.expect(TK::tkLParen);
      c->cstCheck() = p.parseExpr();
      p.expect(TK::tkRParen);
      break;
  }
  return c;
}

// One word with at most one integer argument; empty when no type is written.
std::string readColumnType(Parser& p) {
  std::string type;
  if (p.atKind(TK::tkIdent)) {
    type = upperUnicode(p.advance().value);
  } else if (p.atKind(TK::tkVector)) {
    p.advance();
    type = "VECTOR";
  } else {
    return type;
  }
  if (p.match(TK::tkLParen)) {
    type += "(" + p.expect(TK::tkIntLit).value + ")";
    p.expect(TK::tkRParen);
  }
  return type;
}

bool startsColumnConstraint(TK k) {
  switch (k) {
    case TK::tkNot:
    case TK::tkNull:
    case TK::tkPrimary:
    case TK::tkReferences:
    case TK::tkUnique:
    case TK::tkCheck:
    case TK::tkDefault:
    case TK::tkAutoIncrement:
      return true;
    default:
      return false;
  }
}

NodePtr readColumnDef(Parser& p) {
  NodePtr col = newNode(NodeKind::nkColumnDef, 0, 0);
  col->cdName() = p.expect(TK::tkIdent).value;
  col->cdType() = readColumnType(p);
  if (col->cdType() == "SERIAL" || col->cdType() == "BIGSERIAL") {
    col->cdType() = col->cdType() == "SERIAL" ? "INTEGER" : "BIGINT";
    col->cdAutoIncrement() = true;
  }
  while (startsColumnConstraint(p.peek().kind)) {
    Token t = p.advance();
    if (t.kind == TK::tkAutoIncrement) {
      col->cdAutoIncrement() = true;
      continue;
    }
    NodePtr c = newConstraint("");
    c->cstColumns().push_back(col->cdName());
    switch (t.kind) {
      case TK::tkPrimary:
        p.expect(TK::tkKey);
        c->cstType() = "pkey";
        break;
      case TK::tkNot:
        p.expect(TK::tkNull);
        c->cstType() = "notnull";
        break;
      case TK::tkNull:
        c->cstType() = "null";
        break;
      case TK::tkUnique:
        c->cstType() = "unique";
        break;
      case TK::tkCheck:
        c->cstType() = "check";
        p.expect(TK::tkLParen);
        c->cstCheck() = p.parseExpr();
        p.expect(TK::tkRParen);
        break;
      case TK::tkDefault:
        c->cstType() = "default";
        // NOT NULL right after the value ends it and is a constraint again.
        c->cstDefault() = p.parseDefaultExpr();
        break;
      default:  // tkReferences
        c->cstType() = "fkey";
        readReferences(p, *c);
        break;
    }
    col->cdConstraints().push_back(std::move(c));
  }
  return col;
}

bool startsTableConstraint(TK k) {
  return k == TK::tkPrimary || k == TK::tkForeign || k == TK::tkUnique || k == TK::tkCheck;
}

}  // namespace

NodePtr Parser::parseCreateTable() {
  Token at = expect(TK::tkCreate);
  NodePtr n = newNode(NodeKind::nkCreateTable, at.line, at.col);
  bool ifNotExists = readIfNotExists(*this);
  expect(TK::tkTable);
  ifNotExists = readIfNotExists(*this) || ifNotExists;
  n->crtIfNotExists() = ifNotExists;
  n->crtName() = expect(TK::tkIdent).value;
  expect(TK::tkLParen);
  while (!atKind(TK::tkRParen) && !atKind(TK::tkEof)) {
    // Commas are optional between elements; after one an element must follow.
    match(TK::tkComma);
    if (startsTableConstraint(peek().kind)) {
      n->crtConstraints().push_back(readTableConstraint(*this));
    } else {
      n->crtColumns().push_back(readColumnDef(*this));
    }
  }
  expect(TK::tkRParen);
  return n;
}

NodePtr Parser::parseDropTable() {
  Token at = expect(TK::tkDrop);
  NodePtr n = newNode(NodeKind::nkDropTable, at.line, at.col);
  match(TK::tkTable);
  n->drtIfExists() = readIfExists(*this);
  n->drtName() = expect(TK::tkIdent).value;
  return n;
}

NodePtr Parser::parseAlterTable() {
  Token at = expect(TK::tkAlter);
  expect(TK::tkTable);
  std::string table = expect(TK::tkIdent).value;
  if (atKind(TK::tkEnable) || atKind(TK::tkDisable)) {
    bool enable = advance().kind == TK::tkEnable;
    expect(TK::tkRow);
    // Written LEVEL SECURITY; the two words are not compared.
    expect(TK::tkIdent);
    expect(TK::tkIdent);
    NodePtr n = newNode(enable ? NodeKind::nkEnableRLS : NodeKind::nkDisableRLS, at.line, at.col);
    (enable ? n->erlsTable() : n->drlsTable()) = table;
    return n;
  }
  NodePtr n = newNode(NodeKind::nkAlterTable, at.line, at.col);
  n->altName() = table;
  if (match(TK::tkAdd)) {
    match(TK::tkColumn);
    NodePtr col = newNode(NodeKind::nkColumnDef, 0, 0);
    col->cdName() = expect(TK::tkIdent).value;
    if (atKind(TK::tkIdent)) col->cdType() = upperUnicode(advance().value);
    n->altOps().push_back(std::move(col));
  }
  return n;
}

}  // namespace velmora
