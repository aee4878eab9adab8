// The constant keyword table of VelmoraQL: a lower-cased word to its token kind.
// Built once, read-only afterwards, shared by all threads.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "velmoradb/query/lexer.h"

namespace velmora {

// The whole table (166 entries), keyed by the lower-case word.
const std::unordered_map<std::string, TokenKind>& keywords();

// The keyword kind of an already lower-cased word, or tkIdent.
TokenKind lookupKeyword(std::string_view lowered);

// The keywords that name window functions (ROW_NUMBER, RANK, ...) and
// aggregates (COUNT, SUM, ...): the parser reads them as calls, and the SQL
// writer keeps their names bare so they read back as the same calls.
bool isWindowKeyword(TokenKind k);
bool isAggregateKeyword(TokenKind k);

}  // namespace velmora
