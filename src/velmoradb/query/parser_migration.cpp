// Migration statements: CREATE MIGRATION (a quoted text, or a braced body of
// UP and DOWN sections kept as statement text), APPLY MIGRATION, MIGRATION
// STATUS, UP [n], DOWN [n] and DRYRUN.
#include <limits>

#include "velmoradb/core/errors.h"
#include "velmoradb/query/parser.h"
#include "velmoradb/query/parser_family.h"

namespace velmora {

namespace {

using TK = TokenKind;

const char* const kBodyError = "Expected UP or DOWN in migration body, got: ";

// Whether the token `ahead` places after the next one opens a section:
// UP or DOWN (keyword or word) directly followed by ":".
bool startsSection(const Parser& p, int64_t ahead) {
  Token t = p.peekAt(ahead);
  bool name =
      t.kind == TK::tkUp || t.kind == TK::tkDown ||
      (t.kind == TK::tkIdent && (lowerUnicode(t.value) == "up" || lowerUnicode(t.value) == "down"));
  return name && p.peekAt(ahead + 1).kind == TK::tkColon;
}

void parseBracedBody(Parser& p, Node& n) {
  while (!p.atKind(TK::tkRbrace) && !p.atKind(TK::tkEof)) {
    Token t = p.peek();
    std::string section;
    if (t.kind == TK::tkUp) {
      section = "up";
    } else if (t.kind == TK::tkDown) {
      section = "down";
    } else if (t.kind == TK::tkIdent) {
      section = lowerUnicode(t.value);
    } else {
      throw ValueError(kBodyError + std::string(toString(t.kind)));
    }
    p.advance();
    p.expect(TK::tkColon);
    auto begin = static_cast<size_t>(p.pos());
    while (!p.atKind(TK::tkRbrace) && !p.atKind(TK::tkEof) && !startsSection(p, 0)) p.advance();
    std::string text = renderTokens(p.tokens(), begin, static_cast<size_t>(p.pos()));
    if (section == "up") {
      n.cmBody() = std::move(text);
    } else if (section == "down") {
      n.cmDownBody() = std::move(text);
    } else {
      throw ValueError(kBodyError + section);
    }
  }
  p.expect(TK::tkRbrace);
}

// The optional count of MIGRATION UP / DOWN; 0 when none is written.
int64_t readCount(Parser& p) {
  if (!p.atKind(TK::tkIntLit)) return 0;
  std::string digits = p.advance().value;
  // The lexer gives digits only, but tokens may come from other callers.
  if (digits.empty()) throw ValueError("invalid integer: ");
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') throw ValueError("invalid integer: " + digits);
    int d = c - '0';
    if (v > (std::numeric_limits<int64_t>::max() - d) / 10) {
      throw ValueError("Parsed integer outside of valid range");
    }
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

NodePtr Parser::parseCreateMigration() {
  Token at = expect(TK::tkCreate);
  expect(TK::tkMigration);
  NodePtr n = newNode(NodeKind::nkCreateMigration, at.line, at.col);
  n->cmName() = expect(TK::tkIdent).value;
  if (match(TK::tkAs)) {
    n->cmBody() = expect(TK::tkStringLit).value;
  } else if (match(TK::tkLBrace)) {
    parseBracedBody(*this, *n);
  }
  return n;
}

NodePtr Parser::parseApplyMigration() {
  Token at = expect(TK::tkApply);
  expect(TK::tkMigration);
  NodePtr n = newNode(NodeKind::nkApplyMigration, at.line, at.col);
  n->amName() = expect(TK::tkIdent).value;
  return n;
}

NodePtr Parser::parseMigrationStatus() {
  Token at = expect(TK::tkMigration);
  expect(TK::tkStatus);
  return newNode(NodeKind::nkMigrationStatus, at.line, at.col);
}

NodePtr Parser::parseMigrationUp() {
  Token at = expect(TK::tkMigration);
  expect(TK::tkUp);
  NodePtr n = newNode(NodeKind::nkMigrationUp, at.line, at.col);
  n->muCount() = readCount(*this);
  return n;
}

NodePtr Parser::parseMigrationDown() {
  Token at = expect(TK::tkMigration);
  expect(TK::tkDown);
  NodePtr n = newNode(NodeKind::nkMigrationDown, at.line, at.col);
  n->mdCount() = readCount(*this);
  return n;
}

NodePtr Parser::parseMigrationDryRun() {
  Token at = expect(TK::tkMigration);
  expect(TK::tkDryRun);
  NodePtr n = newNode(NodeKind::nkMigrationDryRun, at.line, at.col);
  n->mdrName() = expect(TK::tkIdent).value;
  return n;
}

}  // namespace velmora
