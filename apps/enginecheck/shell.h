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
// ";" are left out.
std::vector<std::vector<Token>> splitStatements(const std::vector<Token>& tokens, bool includeTail);

// The text of one cell: NULL (the NULL kind or the NULL text) as "NULL";
// tabs, newlines and backslashes written as \t, \n and \\.
std::string cellText(const ValueRow& row, const std::string& column);

// A result with columns as an aligned table with a header and "(N rows)".
void printTable(std::ostream& os, const ExecResult& r);
// A result with columns as a header line and one tab-separated line per row.
void printTsv(std::ostream& os, const ExecResult& r);
// "OK <affected>[ <message>]" or "ERROR <message>".
void printStatus(std::ostream& os, const ExecResult& r);

}  // namespace velmora::shell
