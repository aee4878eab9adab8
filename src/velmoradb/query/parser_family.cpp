// Helpers shared by the statement-family parsers.
#include "velmoradb/query/parser_family.h"

#include <unicode/uchar.h>

#include "velmoradb/query/keywords.h"

namespace velmora {

namespace {

// Whether the identifier text, lexed on its own, gives back exactly one
// identifier token with the same text.
bool lexesAsPlainIdent(std::string_view text) {
  // Without this test an empty text would skip the loop and match the empty re-encoding, leaving
  // the answer to the keyword lookup alone.
  if (text.empty()) return false;
  int64_t pos = 0;
  auto size = static_cast<int64_t>(text.size());
  std::string reencoded;
  while (pos < size) {
    int len = 0;
    char32_t r = decodeRune(text, pos, &len);
    // The first rune has to pass the stricter start test, so a character allowed only later in a
    // name fails here and the text gets back-quoted.
    bool ok = pos == 0 ? isIdentStartRune(r) : isIdentPartRune(r);
    if (!ok) return false;
    appendUtf8(reencoded, r);
    pos += len;
  }
  // Lenient decoding may read bytes the lexer would re-encode differently.
  if (reencoded != text) return false;
  // Keywords are looked up in lower case, so an identifier spelled Merge or MERGE is refused as
  // well; written bare, it would come back as a keyword token.
  return lookupKeyword(lowerUnicode(text)) == TokenKind::tkIdent;
}

void appendQuoted(std::string& out, std::string_view value) {
  out.push_back('\'');
  // Going byte by byte is fine for UTF-8, because a backslash or quote byte never occurs inside a
  // multi-byte character. For example, it's becomes 'it\'s'.
  for (char c : value) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
}

}  // namespace

bool atWord(const Parser& p, std::string_view word) { return atWordAhead(p, 0, word); }

bool atWordAhead(const Parser& p, int64_t ahead, std::string_view word) {
  Token t = p.peekAt(ahead);
  // Only the token's side is lower-cased, so `word` has to be passed in lower case. A word lexed
  // as a keyword never matches, whatever its spelling.
  return t.kind == TokenKind::tkIdent && lowerUnicode(t.value) == word;
}

bool readIfNotExists(Parser& p) {
  if (!p.match(TokenKind::tkIf)) return false;
  // IF is already consumed and is not put back, so from here NOT and EXISTS are mandatory.
  p.expect(TokenKind::tkNot);
  p.expect(TokenKind::tkExists);
  return true;
}

bool readIfExists(Parser& p) {
  if (!p.match(TokenKind::tkIf)) return false;
  p.expect(TokenKind::tkExists);
  return true;
}

void readExprList(Parser& p, Nodes& out) {
  out.push_back(p.parseExpr());
  while (p.match(TokenKind::tkComma)) out.push_back(p.parseExpr());
}

NodePtr newAssignment(const std::string& column, NodePtr value) {
  NodePtr target = newNode(NodeKind::nkIdent, 0, 0);
  target->identName() = column;
  NodePtr n = newNode(NodeKind::nkBinOp, 0, 0);
  n->binOp() = BinOpKind::bkAssign;
  n->binLeft() = std::move(target);
  n->binRight() = std::move(value);
  return n;
}

NodePtr newWhere(NodePtr condition) {
  NodePtr n = newNode(NodeKind::nkWhere, 0, 0);
  n->whereExpr() = std::move(condition);
  return n;
}

std::string renderTokens(const std::vector<Token>& tokens, size_t begin, size_t end) {
  std::string out;
  bool first = true;
  for (size_t i = begin; i < end && i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    // Skipped before the separator is written, so an end token leaves no stray space behind.
    if (t.kind == TokenKind::tkEof) continue;
    if (!first) out.push_back(' ');
    first = false;
    switch (t.kind) {
      case TokenKind::tkStringLit:
        appendQuoted(out, t.value);
        break;
      case TokenKind::tkIdent:
        if (lexesAsPlainIdent(t.value)) {
          out += t.value;
        } else {
          out.push_back('`');
          out += t.value;
          out.push_back('`');
        }
        break;
      default:
        out += t.value;
        break;
    }
  }
  return out;
}

}  // namespace velmora
