// The VelmoraQL lexer: one left-to-right pass with at most two bytes of
// lookahead; columns count bytes except inside identifiers (one per character).
#include "velmoradb/query/lexer.h"

#include <unicode/uchar.h>

#include <array>

#include "velmoradb/core/errors.h"
#include "velmoradb/query/keywords.h"

namespace velmora {

namespace {

// toString indexes this array by the kind's numeric value, so the list order must match the enum.
// A list longer than 214 names fails to compile; a shorter one leaves empty names at the tail.
constexpr std::array<std::string_view, 214> kTokenKindNames = {
#define VELMORA_ENUM_NAME(name) #name,
    VELMORA_TOKEN_KINDS(VELMORA_ENUM_NAME)
#undef VELMORA_ENUM_NAME
};

bool atEnd(const Lexer& lx) { return lx.pos >= static_cast<int64_t>(lx.input.size()); }

// Past the end this yields 0, the same as a real NUL byte in the input, so callers that must tell
// the two apart also test the position.
unsigned char peekByte(const Lexer& lx, int64_t ahead = 0) {
  int64_t p = lx.pos + ahead;
  if (p >= static_cast<int64_t>(lx.input.size())) return 0;
  return static_cast<unsigned char>(lx.input[p]);
}

// Consumes one byte, counting lines and columns.
unsigned char advanceByte(Lexer& lx) {
  unsigned char c = peekByte(lx);
  if (atEnd(lx)) return 0;
  ++lx.pos;
  // A '\r' counts as an ordinary column, so a CRLF pair advances the line once, at its '\n'.
  if (c == '\n') {
    ++lx.line;
    lx.col = 1;
  } else {
    ++lx.col;
  }
  return c;
}

void skipWhitespace(Lexer& lx) {
  while (!atEnd(lx)) {
    unsigned char c = peekByte(lx);
    // Just these four bytes separate tokens. A no-break space (C2 A0) is not skipped and comes out
    // of nextToken as two tkInvalid tokens.
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
    advanceByte(lx);
  }
}

// Stops in front of the newline, leaving it to skipWhitespace, whose advanceByte call keeps the
// line count right.
void skipLineComment(Lexer& lx) {
  while (!atEnd(lx) && peekByte(lx) != '\n') advanceByte(lx);
}

void skipBlockComment(Lexer& lx) {
  advanceByte(lx);
  advanceByte(lx);
  while (lx.pos + 2 <= static_cast<int64_t>(lx.input.size())) {
    if (peekByte(lx) == '*' && peekByte(lx, 1) == '/') {
      advanceByte(lx);
      advanceByte(lx);
      return;
    }
    advanceByte(lx);
  }
  throw ValueError("Unclosed block comment at line " + std::to_string(lx.line) + ", col " +
                   std::to_string(lx.col));
}

// The caller has already consumed the opening quote. The other quote character is plain content,
// and raw newlines are kept and counted by advanceByte.
std::string readString(Lexer& lx, unsigned char quote) {
  std::string out;
  while (!atEnd(lx) && peekByte(lx) != quote) {
    unsigned char c = advanceByte(lx);
    if (c == '\\') {
      if (atEnd(lx)) break;
      unsigned char e = advanceByte(lx);
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        default: out.push_back(static_cast<char>(e)); break;
      }
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (!atEnd(lx)) advanceByte(lx);
  return out;
}

// No keyword lookup happens here, so `select` is a plain tkIdent. Backslashes are kept as they
// are, since this form has no escapes.
Token readBacktickIdent(Lexer& lx, int64_t line, int64_t col) {
  advanceByte(lx);
  std::string out;
  while (!atEnd(lx) && peekByte(lx) != '`') out.push_back(static_cast<char>(advanceByte(lx)));
  if (!atEnd(lx)) advanceByte(lx);
  return Token{TokenKind::tkIdent, std::move(out), line, col};
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// A second dot ends the number: "1.2.3" gives the float "1.2", then tkDot, then the integer "3".
// The digits stay as text, so neither conversion nor range checks happen here. A sign is a
// separate operator token.
Token readNumber(Lexer& lx, int64_t line, int64_t col) {
  std::string out;
  bool sawDot = false;
  while (!atEnd(lx)) {
    unsigned char c = peekByte(lx);
    if (c == '.') {
      if (sawDot) break;
      sawDot = true;
    } else if (!isDigit(c)) {
      break;
    }
    out.push_back(static_cast<char>(advanceByte(lx)));
  }
  return Token{sawDot ? TokenKind::tkFloatLit : TokenKind::tkIntLit, std::move(out), line, col};
}

// The character at the lexer's position as identifiers read it: a multi-byte
// character counts only when its trailing bytes are continuation bytes, so a
// stray lead byte never swallows the space, quote or bracket after it (which
// would change the statement, and rendered text would not read back).
char32_t identRune(const Lexer& lx, int* len) {
  char32_t r = decodeRune(lx.input, lx.pos, len);
  // Example: C3 followed by a space decodes to U+00E0 with length 2, but 0x20 is not a
  // continuation byte, so the length drops to 1 and U+FFFD comes back. That is not a letter, so
  // the identifier ends there. decodeRune keeps the length within the input, so the index stays in
  // range.
  for (int i = 1; i < *len; ++i) {
    if ((static_cast<unsigned char>(lx.input[lx.pos + i]) & 0xC0) != 0x80) {
      *len = 1;
      return 0xFFFD;
    }
  }
  return r;
}

Token readIdent(Lexer& lx, int64_t line, int64_t col) {
  std::string out;
  while (!atEnd(lx)) {
    int len = 0;
    char32_t r = identRune(lx, &len);
    if (!isIdentPartRune(r)) break;
    // Identifiers never contain a newline, so only pos and col move here.
    lx.pos += len;
    ++lx.col;
    // The decoded character is re-encoded rather than copied, so the token text is well-formed
    // even for a stray byte: a lone B5 reads as the letter U+00B5 and is stored as C2 B5.
    appendUtf8(out, r);
  }
  // The lowered copy serves just the lookup; the token keeps the spelling of the source, so
  // "SELECT" has kind tkSelect and text "SELECT".
  TokenKind kind = lookupKeyword(lowerUnicode(out));
  return Token{kind, std::move(out), line, col};
}

// Operators and punctuation; the longest match wins, at most three bytes.
Token readOperator(Lexer& lx, int64_t line, int64_t col, bool* handled) {
  *handled = true;
  unsigned char c = peekByte(lx);
  unsigned char n1 = peekByte(lx, 1);
  unsigned char n2 = peekByte(lx, 2);
  bool has1 = lx.pos + 1 < static_cast<int64_t>(lx.input.size());
  bool has2 = lx.pos + 2 < static_cast<int64_t>(lx.input.size());
  // The text is copied before advanceByte moves the position it starts from. Going through
  // advanceByte keeps the column in step with the bytes taken.
  auto take = [&](int n, TokenKind kind) {
    std::string text = lx.input.substr(lx.pos, n);
    for (int i = 0; i < n; ++i) advanceByte(lx);
    return Token{kind, std::move(text), line, col};
  };
  using TK = TokenKind;
  switch (c) {
    case '+': return has1 && n1 == '+' ? take(2, TK::tkConcat) : take(1, TK::tkPlus);
    case '-':
      if (has1 && n1 == '>') return has2 && n2 == '>' ? take(3, TK::tkArrowRR) : take(2, TK::tkArrowR);
      return take(1, TK::tkMinus);
    case '*': return has1 && n1 == '*' ? take(2, TK::tkPower) : take(1, TK::tkStar);
    case '/': return take(1, TK::tkSlash);
    case '%': return take(1, TK::tkPercent);
    case '=':
      // Both "=" and "==" become tkEq; the token text still tells them apart.
      if (has1 && n1 == '=') return take(2, TK::tkEq);
      if (has1 && n1 == '>') return take(2, TK::tkArrow);
      return take(1, TK::tkEq);
    case ':':
      if (has1 && n1 == ':') return take(2, TK::tkDoubleColon);
      if (has1 && n1 == '=') return take(2, TK::tkAssign);
      return take(1, TK::tkColon);
    case '!': return has1 && n1 == '=' ? take(2, TK::tkNotEq) : take(1, TK::tkInvalid);
    case '<':
      if (has1 && n1 == '>') return take(2, TK::tkNotEq);
      if (has1 && n1 == '=') return take(2, TK::tkLtEq);
      if (has1 && n1 == '@') return take(2, TK::tkJsonContainedBy);
      // This needs the full three bytes. In "a<-1" the third byte is '1', so '<' becomes tkLt and
      // the minus is read by the next call.
      if (has2 && n1 == '-' && n2 == '>') return take(3, TK::tkDistanceOp);
      return take(1, TK::tkLt);
    case '>': return has1 && n1 == '=' ? take(2, TK::tkGtEq) : take(1, TK::tkGt);
    case '?':
      if (has1 && n1 == '?') return take(2, TK::tkCoalesce);
      if (has1 && n1 == '|') return take(2, TK::tkJsonHasAny);
      if (has1 && n1 == '&') return take(2, TK::tkJsonHasAll);
      return take(1, TK::tkPlaceholder);
    case '~': return take(1, TK::tkTilde);
    case '@':
      if (has1 && n1 == '@') return take(2, TK::tkFtsMatch);
      if (has1 && n1 == '>') return take(2, TK::tkJsonContains);
      return take(1, TK::tkInvalid);
    case '.': return has1 && n1 == '<' ? take(2, TK::tkInvalid) : take(1, TK::tkDot);
    case ',': return take(1, TK::tkComma);
    case ';': return take(1, TK::tkSemicolon);
    case '(': return take(1, TK::tkLParen);
    case ')': return take(1, TK::tkRParen);
    case '{': return take(1, TK::tkLBrace);
    case '}': return take(1, TK::tkRbrace);
    case '[': return take(1, TK::tkLBracket);
    case ']': return take(1, TK::tkRBracket);
    case '&': return take(1, TK::tkAmp);
    case '|': return take(1, TK::tkPipe);
    default: break;
  }
  *handled = false;
  return Token{};
}

}  // namespace

std::string_view toString(TokenKind kind) {
  auto i = static_cast<size_t>(kind);
  // The cast to an unsigned type turns a negative value into a huge one, so this single test
  // covers both ends of the range.
  return i < kTokenKindNames.size() ? kTokenKindNames[i] : std::string_view("tk?");
}

std::ostream& operator<<(std::ostream& os, TokenKind kind) { return os << toString(kind); }

bool isIdentStartRune(char32_t r) {
  if (r == '_') return true;
  // decodeRune can return values beyond Unicode from its longer forms, so they are refused before
  // the ICU lookup.
  if (r > 0x10FFFF) return false;
  // The mask accepts letter categories but not combining marks: "e" followed by U+0301 ends the
  // identifier after the "e", while the single character U+00E9 is part of it.
  return (U_GET_GC_MASK(static_cast<UChar32>(r)) & U_GC_L_MASK) != 0;
}

bool isIdentPartRune(char32_t r) { return (r >= '0' && r <= '9') || isIdentStartRune(r); }

// Sets *len to 0 just at the end of the text and to at least 1 elsewhere, so loops that add it
// make progress. Continuation bytes are masked but not checked; identRune adds that check for the
// lexer.
char32_t decodeRune(std::string_view text, int64_t pos, int* len) {
  auto size = static_cast<int64_t>(text.size());
  if (pos >= size) {
    *len = 0;
    return 0;
  }
  auto b = static_cast<unsigned char>(text[pos]);
  int n;
  char32_t r;
  if (b < 0x80) {
    *len = 1;
    return b;
  } else if ((b & 0xE0) == 0xC0) {
    n = 2;
    r = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3;
    r = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4;
    r = b & 0x07;
  } else if ((b & 0xFC) == 0xF8) {
    n = 5;
    r = b & 0x03;
  } else if ((b & 0xFE) == 0xFC) {
    n = 6;
    r = b & 0x01;
  } else {
    // A stray continuation byte, 0xFE or 0xFF stands for the code of its value.
    *len = 1;
    return b;
  }
  // A sequence cut off by the end of the text consumes one byte, so the bytes after it are decoded
  // on their own.
  if (pos + n > size) {
    *len = 1;
    return 0xFFFD;
  }
  // Each trailing byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
  for (int i = 1; i < n; ++i) r = (r << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  *len = n;
  return r;
}

// Values past the Unicode range become U+FFFD, so at most four bytes are written. U+00E9 takes the
// two-byte branch and gives C3 A9.
void appendUtf8(std::string& out, char32_t r) {
  if (r > 0x10FFFF) r = 0xFFFD;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

namespace {

// Simple case mapping, character by character: ASCII directly, the rest
// through ICU; bytes that do not decode are re-encoded as the lexer reads them.
std::string mapUnicodeCase(std::string_view text, bool upper) {
  std::string out;
  // A starting size, not a limit: a case change can alter the byte length, as when U+023A (two
  // bytes) lowers to U+2C65 (three).
  out.reserve(text.size());
  int64_t pos = 0;
  auto size = static_cast<int64_t>(text.size());
  while (pos < size) {
    auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      if (upper) {
        out.push_back(static_cast<char>(b >= 'a' && b <= 'z' ? b - 32 : b));
      } else {
        out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      }
      ++pos;
      continue;
    }
    int len = 0;
    char32_t r = decodeRune(text, pos, &len);
    // Larger values skip ICU, and appendUtf8 then writes them as U+FFFD.
    if (r <= 0x10FFFF) {
      auto c = static_cast<UChar32>(r);
      r = static_cast<char32_t>(upper ? u_toupper(c) : u_tolower(c));
    }
    appendUtf8(out, r);
    pos += len;
  }
  return out;
}

}  // namespace

std::string lowerUnicode(std::string_view text) { return mapUnicodeCase(text, false); }

std::string upperUnicode(std::string_view text) { return mapUnicodeCase(text, true); }

// The text is copied, so the lexer does not depend on the caller's buffer. Lines and columns start
// at 1, the position at 0.
Lexer newLexer(std::string_view text) { return Lexer{std::string(text), 0, 1, 1}; }

Token nextToken(Lexer& lx) {
  // Whitespace and comments can alternate, so the loop repeats until neither is found. Comments
  // must be ruled out before readOperator, which would read "//" as two tkSlash tokens. At the
  // end, further calls keep returning tkEof.
  for (;;) {
    skipWhitespace(lx);
    if (atEnd(lx)) return Token{TokenKind::tkEof, "", lx.line, lx.col};
    unsigned char c = peekByte(lx);
    bool has1 = lx.pos + 1 < static_cast<int64_t>(lx.input.size());
    if (c == '#' || (c == '/' && has1 && peekByte(lx, 1) == '/')) {
      skipLineComment(lx);
      continue;
    }
    if (c == '/' && has1 && peekByte(lx, 1) == '*') {
      skipBlockComment(lx);
      continue;
    }
    break;
  }
  // Taken before the readers move the lexer, so a token's position is that of its first byte,
  // including an opening quote.
  int64_t line = lx.line;
  int64_t col = lx.col;
  unsigned char c = peekByte(lx);
  // Both quote styles give tkStringLit; a quoted identifier needs backticks.
  if (c == '\'' || c == '"') {
    advanceByte(lx);
    std::string s = readString(lx, c);
    return Token{TokenKind::tkStringLit, std::move(s), line, col};
  }
  if (c == '`') return readBacktickIdent(lx, line, col);
  bool handled = false;
  Token op = readOperator(lx, line, col, &handled);
  if (handled) return op;
  if (isDigit(c)) return readNumber(lx, line, col);
  int len = 0;
  char32_t r = identRune(lx, &len);
  if (isIdentStartRune(r)) return readIdent(lx, line, col);
  // One byte is consumed whatever length was decoded, so the lexer moves on and a character such
  // as U+20AC yields three tkInvalid tokens.
  advanceByte(lx);
  return Token{TokenKind::tkInvalid, std::string(1, static_cast<char>(c)), line, col};
}

std::vector<Token> tokenize(std::string_view text) {
  Lexer lx = newLexer(text);
  std::vector<Token> out;
  // About one token per four bytes of statement text: a long INSERT then
  // grows the vector once or twice instead of some twenty times.
  out.reserve(text.size() / 4 + 8);
  for (;;) {
    // The end token is stored before the test, so the result closes with tkEof and is not empty
    // even for empty text. An unclosed block comment throws out of here, and no partial list is
    // returned.
    out.push_back(nextToken(lx));
    if (out.back().kind == TokenKind::tkEof) return out;
  }
}

}  // namespace velmora
