// Statement text handling of the adaptor: quoting, "?" placeholders, the
// dialect rewrites, and the integer reading of ports and ids. Everything here
// follows the server's lexer, so that no value can leave its literal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::sqlite {

// If a quoted literal ('...' or "...", with backslash escapes), a back-quoted
// name or a comment (#, //, /* */) starts at `pos`, the position just past it
// (the end of the text when it is unterminated); otherwise `pos` itself.
size_t skipQuoted(std::string_view text, size_t pos);

// The text as a single-quoted literal, backslashes and single quotes escaped
// with a backslash: O'Brien becomes 'O\'Brien'.
std::string dbQuote(std::string_view text);

// Fills each "?" outside literals, names and comments with the quoted next
// argument, then applies preprocessQuery. More placeholders than arguments
// raise DbError; extra arguments are ignored.
std::string dbFormat(std::string_view statement, const std::vector<std::string>& args);

// Rewrites TIMESTAMP/timestamp to DATETIME, DATETIME('now')/datetime('now')
// to the current local time as a literal, and INET/inet to STRING, everywhere
// but inside quoted literals and comments (back-quoted names change too).
std::string preprocessQuery(std::string_view text);
// The same with the time text given ("yyyy-MM-dd HH:mm:ss").
std::string preprocessQueryAt(std::string_view text, std::string_view localTime);

// A signed decimal integer: optional sign, digits, single underscores between
// digits. Raises client::ValueError "invalid integer: <text>" or "Parsed
// integer outside of valid range".
int64_t parseInteger(std::string_view text);

// Unicode simple lower-casing of UTF-8 text; invalid bytes pass unchanged.
std::string toLowerUnicode(std::string_view text);

// Letters, ASCII digits and underscores, not beginning with a digit.
bool isPlainIdentifier(std::string_view name);

}  // namespace velmora::sqlite
