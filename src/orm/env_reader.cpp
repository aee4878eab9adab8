// Tokens and events of the ".env" syntax. Line ends only separate tokens, so a
// pair may run over a line end; comments run from "#" or ";" to the line end.
#include "orm/env_reader.h"

#include <ostream>

namespace velmora::orm {

namespace {

bool isSymbolByte(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '/' || c == '\\' || c == '-' || c == ' ' || c >= 128;
}

bool isLineEnd(int c) { return c == '\r' || c == '\n'; }

// Escape letters, in either case, and the bytes they stand for.
struct NamedEscape {
  char letter;
  char byte;
};
constexpr NamedEscape kNamedEscapes[] = {
    {'n', '\n'}, {'l', '\n'}, {'r', '\r'}, {'c', '\r'}, {'t', '\t'},
    {'v', '\v'}, {'f', '\f'}, {'a', '\a'}, {'b', '\b'}, {'e', '\x1b'},
};

int hexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string toString(EnvTokenKind kind) {
  switch (kind) {
    case EnvTokenKind::etkInvalid:
      return "etkInvalid";
    case EnvTokenKind::etkEnd:
      return "etkEnd";
    case EnvTokenKind::etkSymbol:
      return "etkSymbol";
    case EnvTokenKind::etkEquals:
      return "etkEquals";
    case EnvTokenKind::etkColon:
      return "etkColon";
    case EnvTokenKind::etkBracketLe:
      return "etkBracketLe";
    case EnvTokenKind::etkBracketRi:
      return "etkBracketRi";
    case EnvTokenKind::etkDashDash:
      return "etkDashDash";
  }
  return "EnvTokenKind(" + std::to_string(static_cast<int>(kind)) + ")";
}

std::string toString(EnvEventKind kind) {
  switch (kind) {
    case EnvEventKind::eeEnd:
      return "eeEnd";
    case EnvEventKind::eeSection:
      return "eeSection";
    case EnvEventKind::eePair:
      return "eePair";
    case EnvEventKind::eeOption:
      return "eeOption";
    case EnvEventKind::eeError:
      return "eeError";
  }
  return "EnvEventKind(" + std::to_string(static_cast<int>(kind)) + ")";
}

std::ostream& operator<<(std::ostream& os, EnvTokenKind kind) { return os << toString(kind); }
std::ostream& operator<<(std::ostream& os, EnvEventKind kind) { return os << toString(kind); }

EnvReader::EnvReader(std::string_view input) : input_(input) {
  if (input_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  advance();
}

void EnvReader::skipBlanks() {
  for (;;) {
    int c = peekAt(0);
    if (c == ' ' || c == '\t') {
      ++pos_;
    } else if (c == '#' || c == ';') {
      while (pos_ < input_.size() && !isLineEnd(peekAt(0))) ++pos_;
    } else if (c == '\r') {
      ++pos_;
      if (peekAt(0) == '\n') ++pos_;
      ++line_;
    } else if (c == '\n') {
      ++pos_;
      ++line_;
    } else {
      return;
    }
  }
}

EnvToken EnvReader::scanToken() {
  skipBlanks();
  EnvToken tok;
  tok.line = line_;
  int c = peekAt(0);
  if (c < 0) {
    tok.kind = EnvTokenKind::etkEnd;
  } else if (c == '"') {
    scanQuoted(tok, false);
  } else if ((c == 'r' || c == 'R') && peekAt(1) == '"') {
    ++pos_;
    scanQuoted(tok, true);
  } else if (c == '-' && peekAt(1) == '-') {
    pos_ += 2;
    tok.kind = EnvTokenKind::etkDashDash;
  } else if (c == '=' || c == ':' || c == '[' || c == ']') {
    ++pos_;
    tok.kind = c == '='   ? EnvTokenKind::etkEquals
               : c == ':' ? EnvTokenKind::etkColon
               : c == '[' ? EnvTokenKind::etkBracketLe
                          : EnvTokenKind::etkBracketRi;
  } else if (isSymbolByte(c)) {
    scanSymbol(tok);
  } else {
    ++pos_;
    tok.kind = EnvTokenKind::etkInvalid;
  }
  return tok;
}

void EnvReader::scanSymbol(EnvToken& tok) {
  size_t start = pos_;
  while (isSymbolByte(peekAt(0))) ++pos_;
  size_t end = pos_;
  while (end > start && input_[end - 1] == ' ') --end;
  tok.kind = EnvTokenKind::etkSymbol;
  tok.text.assign(input_.substr(start, end - start));
}

// A double-quoted string ends on its line. A bad escape spoils the token but
// the scan still runs to the closing quote, so that no piece of a (possibly
// secret) value is read as further keys.
void EnvReader::scanQuoted(EnvToken& tok, bool raw) {
  if (peekAt(1) == '"' && peekAt(2) == '"') {
    scanLongString(tok);
    return;
  }
  ++pos_;
  bool valid = true;
  for (;;) {
    int c = peekAt(0);
    if (c < 0 || isLineEnd(c)) {
      valid = false;
      break;
    }
    if (c == '"') {
      ++pos_;
      break;
    }
    if (c == '\\' && !raw) {
      ++pos_;
      if (!scanEscape(tok.text)) {
        valid = false;
        if (peekAt(0) < 0 || isLineEnd(peekAt(0))) break;
      }
      continue;
    }
    tok.text.push_back(static_cast<char>(c));
    ++pos_;
  }
  tok.kind = valid ? EnvTokenKind::etkSymbol : EnvTokenKind::etkInvalid;
  if (!valid) tok.text.clear();
}

void EnvReader::scanLongString(EnvToken& tok) {
  pos_ += 3;
  auto takeLineEnd = [this] {
    if (peekAt(0) == '\r') {
      ++pos_;
      if (peekAt(0) == '\n') ++pos_;
    } else {
      ++pos_;
    }
    ++line_;
  };
  if (isLineEnd(peekAt(0))) takeLineEnd();
  for (;;) {
    int c = peekAt(0);
    if (c < 0) {
      tok.kind = EnvTokenKind::etkInvalid;
      tok.text.clear();
      return;
    }
    if (c == '"' && peekAt(1) == '"' && peekAt(2) == '"') {
      pos_ += 3;
      break;
    }
    if (isLineEnd(c)) {
      takeLineEnd();
      tok.text.push_back('\n');
    } else {
      tok.text.push_back(static_cast<char>(c));
      ++pos_;
    }
  }
  tok.kind = EnvTokenKind::etkSymbol;
}

// Called just after a backslash; appends the escaped byte and answers true, or
// answers false for an escape that names no byte (the offending byte is
// consumed unless it ends the line or the input).
bool EnvReader::scanEscape(std::string& out) {
  int c = peekAt(0);
  if (c < 0 || isLineEnd(c)) return false;
  ++pos_;
  int lower = c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
  for (const NamedEscape& e : kNamedEscapes) {
    if (lower == e.letter) {
      out.push_back(e.byte);
      return true;
    }
  }
  if (c == '\\' || c == '\'' || c == '"') {
    out.push_back(static_cast<char>(c));
    return true;
  }
  if (lower == 'x') {
    int hi = hexValue(peekAt(0));
    int lo = hi < 0 ? -1 : hexValue(peekAt(1));
    if (lo < 0) return false;
    pos_ += 2;
    out.push_back(static_cast<char>(hi * 16 + lo));
    return true;
  }
  if (c >= '0' && c <= '9') {
    int value = c - '0';
    while (peekAt(0) >= '0' && peekAt(0) <= '9') {
      if (value <= 255) value = value * 10 + (peekAt(0) - '0');
      ++pos_;
    }
    if (value > 255) return false;
    out.push_back(static_cast<char>(value));
    return true;
  }
  return false;
}

// A pair is a symbol, then optionally "=" or ":" and a second symbol. When the
// value is missing the whole pair is an error, and the token found in its place
// starts the next event: it may well be the next line's key.
EnvEvent EnvReader::readPair(EnvEventKind kind, int line) {
  EnvEvent ev;
  ev.line = line;
  if (tok_.kind != EnvTokenKind::etkSymbol) {
    ev.kind = EnvEventKind::eeError;
    return ev;
  }
  ev.kind = kind;
  ev.key = std::move(tok_.text);
  advance();
  if (tok_.kind == EnvTokenKind::etkEquals || tok_.kind == EnvTokenKind::etkColon) {
    advance();
    if (tok_.kind != EnvTokenKind::etkSymbol) {
      return EnvEvent{EnvEventKind::eeError, {}, {}, line};
    }
    ev.value = std::move(tok_.text);
    advance();
  }
  return ev;
}

EnvEvent EnvReader::next() {
  int line = tok_.line;
  switch (tok_.kind) {
    case EnvTokenKind::etkEnd:
      return EnvEvent{EnvEventKind::eeEnd, {}, {}, line};
    case EnvTokenKind::etkDashDash:
      advance();
      return readPair(EnvEventKind::eeOption, line);
    case EnvTokenKind::etkSymbol:
      return readPair(EnvEventKind::eePair, line);
    case EnvTokenKind::etkBracketLe: {
      advance();
      if (tok_.kind != EnvTokenKind::etkSymbol)
        return EnvEvent{EnvEventKind::eeError, {}, {}, line};
      std::string name = std::move(tok_.text);
      advance();
      if (tok_.kind != EnvTokenKind::etkBracketRi) {
        return EnvEvent{EnvEventKind::eeError, {}, {}, line};
      }
      advance();
      return EnvEvent{EnvEventKind::eeSection, std::move(name), {}, line};
    }
    default:
      advance();
      return EnvEvent{EnvEventKind::eeError, {}, {}, line};
  }
}

}  // namespace velmora::orm
