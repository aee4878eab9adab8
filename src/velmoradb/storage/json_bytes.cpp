/*
 * Reads JSON text into a tree of JsonValue by recursive descent, and writes strings back in
 * escaped form. parseJson runs a Parser over the text: document calls value, which calls itself
 * for members and items and hands the rest to string, number or literal. They share one cursor,
 * p_, and each leaves it just past what it consumed. A syntax error ends the whole parse with a
 * ValueError, so no partial tree is returned.
 */
#include "velmoradb/storage/json_bytes.h"

#include <cerrno>
#include <cstdlib>

#include "velmoradb/core/errors.h"

namespace velmora {

namespace {

// Bounds the recursion of value, so hostile or broken nesting cannot exhaust the stack. The
// outermost value has depth 0, so 65 nested arrays still parse when the innermost is empty, and a
// value at depth 65 is refused.
constexpr int kMaxDepth = 64;

// Invariant: p_ never exceeds t_.size(), which keeps the substr calls from throwing. The text is
// only viewed, so it must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  // Exactly one value may stand in the text, with white space around it: "1 2" fails at offset 2.
  JsonValue document() {
    JsonValue v = value(0);
    skipSpace();
    if (p_ != t_.size()) fail("unexpected text after the document");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& why) {
    // The offset is where the cursor stands when the error is noticed, which can be just past the
    // offending character.
    throw ValueError("Invalid JSON at offset " + std::to_string(p_) + ": " + why);
  }
  void skipSpace() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) {
      ++p_;
    }
  }
  bool literal(std::string_view word) {
    // Near the end of the text substr returns fewer characters, so the comparison fails without
    // reading past it. What follows the word is left to the caller, which rejects "truex" at the
    // x.
    if (t_.substr(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }
  JsonValue value(int depth) {
    if (depth > kMaxDepth) fail("nesting too deep");
    skipSpace();
    if (p_ >= t_.size()) fail("unexpected end of text");
    JsonValue v;
    char c = t_[p_];
    if (c == '{') {
      v.kind = JsonValue::Kind::jkObject;
      ++p_;
      skipSpace();
      if (p_ < t_.size() && t_[p_] == '}') {
        ++p_;
        return v;
      }
      // After a comma the loop demands another name, so a trailing comma as in {"a":1,} is an
      // error.
      for (;;) {
        skipSpace();
        if (p_ >= t_.size() || t_[p_] != '"') fail("expected a member name");
        std::string name = string();
        skipSpace();
        if (p_ >= t_.size() || t_[p_] != ':') fail("expected ':'");
        ++p_;
        // Repeated names are all kept in text order; member() decides which one counts.
        v.members.emplace_back(std::move(name), value(depth + 1));
        skipSpace();
        if (p_ < t_.size() && t_[p_] == ',') {
          ++p_;
          continue;
        }
        if (p_ < t_.size() && t_[p_] == '}') {
          ++p_;
          return v;
        }
        fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      v.kind = JsonValue::Kind::jkArray;
      ++p_;
      skipSpace();
      if (p_ < t_.size() && t_[p_] == ']') {
        ++p_;
        return v;
      }
      for (;;) {
        // An item is required here, so "[1,]" fails when value meets the bracket.
        v.items.push_back(value(depth + 1));
        skipSpace();
        if (p_ < t_.size() && t_[p_] == ',') {
          ++p_;
          continue;
        }
        if (p_ < t_.size() && t_[p_] == ']') {
          ++p_;
          return v;
        }
        fail("expected ',' or ']'");
      }
    }
    if (c == '"') {
      v.kind = JsonValue::Kind::jkString;
      v.text = string();
      return v;
    }
    if (literal("true")) {
      v.kind = JsonValue::Kind::jkBool;
      v.boolean = true;
      return v;
    }
    if (literal("false")) {
      v.kind = JsonValue::Kind::jkBool;
      return v;
    }
    // A null is the JsonValue as constructed; nothing is set on it.
    if (literal("null")) return v;
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    fail("unexpected character");
  }

  JsonValue number() {
    size_t start = p_;
    bool integral = true;
    if (t_[p_] == '-') ++p_;
    size_t digits = p_;
    while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
    if (p_ == digits) fail("expected digits");
    // A lone zero is fine, also as "-0" or "0.5", but "01" is not.
    if (t_[digits] == '0' && p_ - digits > 1) fail("leading zero");
    if (p_ < t_.size() && t_[p_] == '.') {
      integral = false;
      ++p_;
      size_t f = p_;
      while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
      if (p_ == f) fail("expected fraction digits");
    }
    if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
      integral = false;
      ++p_;
      if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
      size_t e = p_;
      while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
      if (p_ == e) fail("expected exponent digits");
    }
    // strtod and strtoll need a terminating zero, which a view into the text lacks.
    std::string num(t_.substr(start, p_ - start));
    JsonValue v;
    v.kind = JsonValue::Kind::jkFloat;
    // Set for integers too, so number holds the value, rounded to a double where needed, whichever
    // kind is chosen.
    v.number = std::strtod(num.c_str(), nullptr);
    if (integral) {
      // strtoll reports overflow through errno but never clears it, so an old error would look
      // like one. 9223372036854775807 becomes jkInt; one more is out of range and stays jkFloat.
      errno = 0;
      long long i = std::strtoll(num.c_str(), nullptr, 10);
      if (errno == 0) {
        v.kind = JsonValue::Kind::jkInt;
        v.integer = i;
      }
    }
    return v;
  }

  // Reads exactly four hex digits, the first being the most significant: "00e9" gives 0xE9.
  unsigned hex4() {
    if (p_ + 4 > t_.size()) fail("short \\u escape");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = t_[p_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
      else fail("bad \\u escape");
    }
    return v;
  }

  // Encodes a code point in one to four bytes, the lead byte taking the top bits and each later
  // byte six more: 0xE9 becomes C3 A9.
  static void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  std::string string() {
    ++p_;  // opening quote
    std::string out;
    for (;;) {
      if (p_ >= t_.size()) fail("unterminated string");
      char c = t_[p_++];
      if (c == '"') return out;
      // The cast matters where char is signed: bytes from 0x80 up would be negative and be taken
      // for control characters.
      if (uint8_t(c) < 0x20) fail("control character in string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (p_ >= t_.size()) fail("unterminated escape");
      char e = t_[p_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = hex4();
          // Code points above 0xFFFF are written as two escapes, each half carrying ten bits: D83D
          // and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          if (cp >= 0xD800 && cp < 0xDC00 && t_.substr(p_, 2) == "\\u") {
            size_t save = p_;
            p_ += 2;
            unsigned lo = hex4();
            if (lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              // The second escape is not a low half, so the cursor goes back and the loop decodes
              // it on its own.
              p_ = save;
            }
          }
          appendUtf8(out, cp);
          break;
        }
        default: fail("bad escape");
      }
    }
  }

  std::string_view t_;
  size_t p_ = 0;
};

}  // namespace

const JsonValue* JsonValue::member(std::string_view name) const {
  // Searched from the back, so the last of several equal names wins: {"a":1,"a":2} yields 2. The
  // pointer refers into members and holds only while that list is unchanged.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == name) return &it->second;
  }
  return nullptr;
}

JsonValue parseJson(std::string_view text) { return Parser(text).document(); }

// Appends to out and keeps what is already there.
void appendJsonString(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    uint8_t b = uint8_t(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += hex[b >> 4];
          out += hex[b & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace velmora
