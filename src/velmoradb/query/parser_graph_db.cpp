// Graph, database, type and setting statements: CREATE and DROP GRAPH,
// CREATE and DROP DATABASE, USE, SHOW DATABASES, CREATE TYPE and SET.
#include "velmoradb/core/errors.h"
#include "velmoradb/query/parser.h"
#include "velmoradb/query/parser_family.h"

namespace velmora {

namespace {

using TK = TokenKind;

// One member of a CREATE TYPE body: [,] [REQUIRED] [MULTI] name, then
// "=>" target for a link or [":" type] for a property, then [;].
void readTypeMember(Parser& p, Node& type) {
  // The comma before and the semicolon after a member are both optional, so members may be
  // separated by either one or simply follow each other.
  p.match(TK::tkComma);
  bool required = p.match(TK::tkRequired);
  bool multi = p.match(TK::tkMulti);
  // A name is mandatory, which also guarantees that each call consumes a token or fails, so the
  // loop in parseCreateType cannot stall.
  std::string name = p.expect(TK::tkIdent).value;
  // Links and properties start alike; only the token after the name tells them apart, which is why
  // the flags and name are held in locals until here.
  if (p.match(TK::tkArrow)) {
    NodePtr link = newNode(NodeKind::nkLinkDef, 0, 0);
    link->linkName() = std::move(name);
    link->linkTarget() = p.expect(TK::tkIdent).value;
    link->linkMulti() = multi;
    link->linkRequired() = required;
    type.ctLinks().push_back(std::move(link));
  } else {
    NodePtr prop = newNode(NodeKind::nkPropertyDef, 0, 0);
    prop->propName() = std::move(name);
    if (p.match(TK::tkColon)) prop->propType() = p.expect(TK::tkIdent).value;
    prop->propRequired() = required;
    type.ctProperties().push_back(std::move(prop));
  }
  p.match(TK::tkSemicolon);
}

}  // namespace

NodePtr Parser::parseCreateGraph() {
  Token at = expect(TK::tkCreate);
  expect(TK::tkGraph);
  NodePtr n = newNode(NodeKind::nkCreateGraph, at.line, at.col);
  // The optional clause has to be read before the name, because IF is a keyword and would fail the
  // identifier test below.
  n->cgIfNotExists() = readIfNotExists(*this);
  n->cgName() = expect(TK::tkIdent).value;
  return n;
}

NodePtr Parser::parseDropGraph() {
  Token at = expect(TK::tkDrop);
  expect(TK::tkGraph);
  NodePtr n = newNode(NodeKind::nkDropGraph, at.line, at.col);
  n->dgIfExists() = readIfExists(*this);
  n->dgName() = expect(TK::tkIdent).value;
  return n;
}

NodePtr Parser::parseCreateDatabase() {
  Token at = expect(TK::tkCreate);
  expect(TK::tkDatabase);
  NodePtr n = newNode(NodeKind::nkCreateDatabase, at.line, at.col);
  n->cdIfNotExists() = readIfNotExists(*this);
  n->cdDbName() = expect(TK::tkIdent).value;
  return n;
}

NodePtr Parser::parseDropDatabase() {
  Token at = expect(TK::tkDrop);
  expect(TK::tkDatabase);
  NodePtr n = newNode(NodeKind::nkDropDatabase, at.line, at.col);
  n->ddIfExists() = readIfExists(*this);
  n->ddDbName() = expect(TK::tkIdent).value;
  return n;
}

NodePtr Parser::parseUseDatabase() {
  Token at = expect(TK::tkUse);
  NodePtr n = newNode(NodeKind::nkUseDatabase, at.line, at.col);
  n->udDbName() = expect(TK::tkIdent).value;
  return n;
}

NodePtr Parser::parseShowDatabases() {
  Token at = expect(TK::tkShow);
  expect(TK::tkDatabases);
  return newNode(NodeKind::nkShowDatabases, at.line, at.col);
}

NodePtr Parser::parseCreateType() {
  Token at = expect(TK::tkCreate);
  expect(TK::tkType);
  NodePtr n = newNode(NodeKind::nkCreateType, at.line, at.col);
  n->ctName() = expect(TK::tkIdent).value;
  match(TK::tkIdent);  // a word such as EXTENDING is read and dropped
  // The body is optional. Its loop also stops at the end of input, so an unclosed brace is
  // reported by the expect that follows instead of looping on.
  if (match(TK::tkLBrace)) {
    while (!atKind(TK::tkRbrace) && !atKind(TK::tkEof)) readTypeMember(*this, *n);
    expect(TK::tkRbrace);
  }
  return n;
}

NodePtr Parser::parseSetVar() {
  Token at = expect(TK::tkSet);
  std::string name = expect(TK::tkIdent).value;
  while (match(TK::tkDot)) name += "." + expect(TK::tkIdent).value;
  // The name and value may be separated by "=", by TO or by nothing at all.
  if (!match(TK::tkEq)) match(TK::tkTo);
  // Checked before the value is consumed, so a missing value, or one starting with another token
  // such as a minus, raises an error that names the setting.
  switch (peek().kind) {
    case TK::tkStringLit:
    case TK::tkIntLit:
    case TK::tkFloatLit:
    case TK::tkIdent:
      break;
    default:
      throw ValueError("Expected value after SET " + name);
  }
  NodePtr n = newNode(NodeKind::nkSetVar, at.line, at.col);
  n->svName() = std::move(name);
  // Only the value's text is kept, not its token kind: SET a.b = 5 stores name "a.b" and value
  // "5", and a quoted '5' stores the same.
  n->svValue() = advance().value;
  return n;
}

}  // namespace velmora
