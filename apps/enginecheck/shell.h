// The enginecheck shell: splitting input into statements at ";" tokens and
// printing results as aligned tables or tab-separated lines.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/query/lexer.h"

namespace velmora::shell {

// The statements of a token sequence, each as its own token sequence ending
// in tkEof, split at ";" tokens (so quotes and comments are respected);
// empty pieces are dropped. Without `includeTail` the tokens after the last
// ";" are left out. A ";" inside braces (the body of a migration or a type)
// does not split.
std::vector<std::vector<Token>> splitStatements(const std::vector<Token>& tokens, bool includeTail);

// Whether the last token is a ";" outside every brace: the input so far
// ends a statement and can run.
bool endsWithStatementEnd(const std::vector<Token>& tokens);

// The refusal of a text whose last string literal or back-quoted name is
// never closed (the lexer lets it run to the end of the text, which would
// swallow every statement after it): "Unterminated string literal starting at
// line L, col C" (or "quoted name"), lines counted from `firstLine`. The
// empty text when every quote is closed. Lexer errors pass through.
std::string unterminatedQuote(const std::string& text, int64_t firstLine = 1);

// The text of one cell: NULL (the NULL kind or the NULL text) as "NULL";
// tabs, newlines and backslashes written as \t, \n and \\.
std::string cellText(const ValueRow& row, const std::string& column);

// A result with columns as an aligned table with a header and "(1 row)" or
// "(N rows)".
void printTable(std::ostream& os, const ExecResult& r);
// A result with columns as a header line and one tab-separated line per row.
void printTsv(std::ostream& os, const ExecResult& r);
// "OK <affected>[ <message>]" or "ERROR <message>".
void printStatus(std::ostream& os, const ExecResult& r);

}  // namespace velmora::shell
