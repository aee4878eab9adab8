// Small helpers shared by the statement-family parsers: assignment nodes,
// expression lists and the rendering of raw token runs as
// statement text that lexes back to the same tokens.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "velmoradb/query/ast.h"
#include "velmoradb/query/lexer.h"
#include "velmoradb/query/parser.h"

namespace velmora {


// True when the next token is an identifier whose lower-cased text is `word`.
bool atWord(const Parser& p, std::string_view word);
// The same for the token `ahead` places after the next one.
bool atWordAhead(const Parser& p, int64_t ahead, std::string_view word);

// IF NOT EXISTS when the next token is IF (true), else nothing (false).
bool readIfNotExists(Parser& p);
// IF EXISTS when the next token is IF (true), else nothing (false).
bool readIfExists(Parser& p);

// One expression, then another after each comma, appended to `out`.
void readExprList(Parser& p, Nodes& out);

// Rows at least this many make a VALUES list long.
constexpr size_t kLiteralRowsFrom = 8;
// Reads a long VALUES list whose rows are parenthesised literals only (no
// sign, no expression) into `out`, one RowLiteral per value, and returns
// true; for any other list, consumes nothing and returns false.
bool readLiteralRows(Parser& p, LiteralRows& out);

// The assignment `column := value` (line 0, col 0) of SET lists.
NodePtr newAssignment(const std::string& column, NodePtr value);

// A fresh nkWhere (line 0, col 0) holding the condition.
NodePtr newWhere(NodePtr condition);

// The text of tokens[begin, end): each token rendered on its own, neighbours
// joined by one space. String literals are single-quoted with backslashes
// before backslashes and quotes; identifiers that would not lex back as the
// same identifier are back-quoted; every other token is written as it was
// stored. tkEof contributes nothing.
std::string renderTokens(const std::vector<Token>& tokens, size_t begin, size_t end);

}  // namespace velmora
