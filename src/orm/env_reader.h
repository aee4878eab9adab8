// Reader of the INI-style syntax of the ORM's ".env" file: turns its bytes into
// section, key/value pair, option and error events, never failing on bad input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace velmora::orm {

enum class EnvTokenKind : uint8_t {
  etkInvalid,    // a byte or string that forms no token; reading goes on after it
  etkEnd,        // end of the input
  etkSymbol,     // a plain run of name characters, or a quoted, raw or long string
  etkEquals,     // "="
  etkColon,      // ":"
  etkBracketLe,  // "["
  etkBracketRi,  // "]"
  etkDashDash,   // "--", which starts an option
};

enum class EnvEventKind : uint8_t {
  eeEnd,      // the input is exhausted; every later call answers this again
  eeSection,  // "[" name "]"; `key` holds the name
  eePair,     // key, optionally "=" or ":" and a value
  eeOption,   // "--" followed by a pair
  eeError,    // anything else; the offending token is skipped
};

std::string toString(EnvTokenKind kind);
std::string toString(EnvEventKind kind);
std::ostream& operator<<(std::ostream& os, EnvTokenKind kind);
std::ostream& operator<<(std::ostream& os, EnvEventKind kind);

struct EnvToken {
  EnvTokenKind kind = EnvTokenKind::etkEnd;
  std::string text;  // the symbol's text with escapes resolved; empty for punctuation
  int line = 1;      // line on which the token starts, counting from 1
};

// One event. An error never carries the text that caused it: a broken value
// may be a secret, so only its line is kept.
struct EnvEvent {
  EnvEventKind kind = EnvEventKind::eeEnd;
  std::string key;
  std::string value;
  int line = 1;
};

// Reads events from a byte buffer that the caller keeps alive for the reader's
// lifetime. Not thread-safe; one reader per buffer.
class EnvReader {
 public:
  explicit EnvReader(std::string_view input);

  // The next event in input order.
  EnvEvent next();

 private:
  EnvToken scanToken();
  void skipBlanks();
  void scanSymbol(EnvToken& tok);
  void scanQuoted(EnvToken& tok, bool raw);
  void scanLongString(EnvToken& tok);
  bool scanEscape(std::string& out);
  void advance() { tok_ = scanToken(); }
  EnvEvent readPair(EnvEventKind kind, int line);

  int peekAt(size_t offset) const {
    return pos_ + offset < input_.size() ? static_cast<unsigned char>(input_[pos_ + offset]) : -1;
  }

  std::string_view input_;
  size_t pos_ = 0;
  int line_ = 1;
  EnvToken tok_;
};

}  // namespace velmora::orm
