// Quoting, placeholder filling and dialect rewrites of statement text.
#include "adaptors/sql_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <ctime>
#include <limits>

#include "adaptors/db_error.h"
#include "clients/errors.h"

namespace velmora::sqlite {

namespace {

// Expects `pos` on the opening quote and answers the position just past the closing one. A
// backslash on the last byte moves `i` beyond the end, so the loop stops and the text counts as
// unterminated. A doubled quote needs no case here: the first one ends this literal and the second
// starts the next.
size_t skipString(std::string_view text, size_t pos, char quote) {
  size_t i = pos + 1;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\\') {
      i += 2;  // the escaped byte stands for itself, a quote included
    } else if (c == quote) {
      return i + 1;
    } else {
      ++i;
    }
  }
  return text.size();
}

size_t endOf(std::string_view text, size_t found, size_t extra) {
  return found == std::string_view::npos ? text.size() : found + extra;
}

// Every occurrence of `find` in `text`, left to right without overlap.
void appendReplaced(std::string& out, std::string_view text, std::string_view find,
                    std::string_view with) {
  // `find` must not be empty, since an empty one would match at `pos` forever. The search resumes
  // behind each match in the source, so inserted text is never searched again.
  size_t pos = 0;
  for (size_t at = text.find(find); at != std::string_view::npos; at = text.find(find, pos)) {
    out.append(text.substr(pos, at - pos));
    out.append(with);
    pos = at + find.size();
  }
  out.append(text.substr(pos));
}

// Copies `text`, replacing every occurrence of `find` that begins outside
// literals and comments. A back-quoted name is rewritten like the same name
// written bare, so that both spellings keep naming one column; its quotes
// are only tracked so that a quote inside it starts no literal.
std::string replaceInCode(std::string_view text, std::string_view find, std::string_view with) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = skipQuoted(text, pos);
    if (end != pos && text[pos] == '`') {
      // An unterminated name has no closing quote to drop or write back. For `ab` in back-quotes
      // the piece is 4 bytes and the inner part 4 - 2 = 2; without the closing quote it is 3 bytes
      // and 3 - 1 = 2. The length test keeps a lone back-quote at the end from counting as its own
      // closing quote.
      const bool closed = end - pos >= 2 && text[end - 1] == '`';
      out.push_back('`');
      appendReplaced(out, text.substr(pos + 1, end - pos - (closed ? 2 : 1)), find, with);
      if (closed) out.push_back('`');
      pos = end;
    } else if (end != pos) {
      out.append(text.substr(pos, end - pos));
      // Literals and comments are copied whole, so nothing inside them is compared with `find`.
      pos = end;
    } else if (text.compare(pos, find.size(), find) == 0) {
      // `find` may itself contain quotes, as DATETIME('now') does: it is matched from its first
      // letter, before the scan reaches the quote that would start a literal.
      out.append(with);
      pos += find.size();
    } else {
      out.push_back(text[pos++]);
    }
  }
  return out;
}

std::string currentLocalTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // The reentrant variant fills the caller's own struct, so threads formatting statements at the
  // same time share no static buffer.
  localtime_r(&now, &local);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buf, n);
}

}  // namespace

size_t skipQuoted(std::string_view text, size_t pos) {
  if (pos >= text.size()) return pos;
  char c = text[pos];
  char next = pos + 1 < text.size() ? text[pos + 1] : '\0';
  if (c == '\'' || c == '"') return skipString(text, pos, c);
  if (c == '`') return endOf(text, text.find('`', pos + 1), 1);
  if (c == '#' || (c == '/' && next == '/')) return endOf(text, text.find('\n', pos), 0);
  if (c == '/' && next == '*') return endOf(text, text.find("*/", pos + 2), 2);
  return pos;
}

std::string dbQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // The backslash must be escaped as well: otherwise a text ending in one would escape the
    // closing quote and the literal would run on.
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string dbFormat(std::string_view statement, const std::vector<std::string>& args) {
  std::string out;
  size_t used = 0;
  size_t pos = 0;
  while (pos < statement.size()) {
    size_t end = skipQuoted(statement, pos);
    if (end != pos) {
      // Skipped pieces are copied unchanged. With the argument x, `a = ? AND b = '?'` becomes `a =
      // 'x' AND b = '?'`.
      out.append(statement.substr(pos, end - pos));
      pos = end;
      continue;
    }
    char c = statement[pos++];
    if (c != '?') {
      out.push_back(c);
      continue;
    }
    if (used == args.size()) {
      dbError(
          "The number of \\\"?\\\" given exceeds the number of parameters present in the query.");
    }
    // Every argument goes in as a quoted literal, numbers too, so 5 is sent as '5'. It is appended
    // to `out` and not to the scanned text, so a "?" within an argument is not taken for a
    // placeholder.
    out += dbQuote(args[used++]);
  }
  // The rewrites can run after filling because the arguments are literals by now, which
  // replaceInCode leaves alone.
  return preprocessQuery(out);
}

std::string preprocessQuery(std::string_view text) {
  return preprocessQueryAt(text, currentLocalTime());
}

std::string preprocessQueryAt(std::string_view text, std::string_view localTime) {
  const std::string quotedTime = "'" + std::string(localTime) + "'";
  // The order matters: TIMESTAMP('now') first becomes DATETIME('now'), and only then does the
  // later pass turn it into the time literal. Matching is by exact case, so a mixed spelling such
  // as Timestamp stays as it is.
  std::string out = replaceInCode(text, "TIMESTAMP", "DATETIME");
  out = replaceInCode(out, "timestamp", "DATETIME");
  out = replaceInCode(out, "DATETIME('now')", quotedTime);
  out = replaceInCode(out, "datetime('now')", quotedTime);
  out = replaceInCode(out, "INET", "STRING");
  return replaceInCode(out, "inet", "STRING");
}

int64_t parseInteger(std::string_view text) {
  auto invalid = [&]() { return client::ValueError("invalid integer: " + std::string(text)); };
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Rejects the empty text and a sign on its own.
  if (i == text.size()) throw invalid();
  // Magnitudes up to 2^63 fit the unsigned accumulator; the sign decides
  // which of them the signed range holds.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  uint64_t magnitude = 0;
  bool overflow = false;
  bool lastWasDigit = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      // An underscore needs a digit directly before it and something after it: 1_000 reads as
      // 1000, while _1, 1__0 and 1_ are invalid.
      if (!lastWasDigit || i + 1 == text.size()) throw invalid();
      lastWasDigit = false;
      continue;
    }
    if (c < '0' || c > '9') throw invalid();
    lastWasDigit = true;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the accumulator never wraps. With magnitude 922337203685477580,
    // a digit 8 gives exactly 2^63 and passes, while 9 sets the flag. The loop goes on after an
    // overflow so that a bad character further right is still reported as an invalid integer.
    if (magnitude > (limit - digit) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + digit;
  }
  if (overflow || magnitude > limit || (!negative && magnitude == limit)) {
    throw client::ValueError("Parsed integer outside of valid range");
  }
  // 2^63 has no positive int64_t counterpart to negate, so the minimum is returned directly.
  if (negative)
    return magnitude == limit ? std::numeric_limits<int64_t>::min()
                              : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

std::string toLowerUnicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U8_NEXT yields a negative value for an ill-formed sequence and has already moved `i` past
    // it, so its bytes are copied as they came.
    if (c < 0) {
      out.append(text.substr(start, i - start));
      continue;
    }
    uint8_t buf[U8_MAX_LENGTH];
    int32_t n = 0;
    UBool failed = false;
    (void)failed;  // the buffer always holds one code point
    // Lower-casing can change the byte length, as with the three-byte Kelvin sign that becomes a
    // one-byte k, so offsets in the result need not match those in the input.
    U8_APPEND(buf, n, U8_MAX_LENGTH, u_tolower(c), failed);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

bool isPlainIdentifier(std::string_view name) {
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  int32_t length = static_cast<int32_t>(name.size());
  if (length == 0) return false;
  int32_t i = 0;
  bool first = true;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    bool digit = c >= '0' && c <= '9';
    // Ill-formed UTF-8 arrives as a negative `c` and is refused. Letters of any script pass, but
    // no space, quote or punctuation does, which lets nextId put the name into a statement
    // unquoted.
    if (c < 0 || !(c == '_' || digit || u_isalpha(c)) || (first && digit)) return false;
    first = false;
  }
  return true;
}

}  // namespace velmora::sqlite
