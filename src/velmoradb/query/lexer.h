// The VelmoraQL lexer: statement text to a flat sequence of tokens that the
// parser consumes. Pure code; every call works on its own lexer state.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Every token kind, in ordinal order (ordinals are part of the contract).
#define VELMORA_TOKEN_KINDS(X)                                                  \
  X(tkIntLit) X(tkFloatLit) X(tkStringLit) X(tkBoolLit) X(tkIdent) X(tkSelect)  \
  X(tkInsert) X(tkUpdate) X(tkDelete) X(tkFrom) X(tkWhere) X(tkAnd) X(tkOr)     \
  X(tkNot) X(tkIn) X(tkIs) X(tkAs) X(tkOn) X(tkJoin) X(tkLeft) X(tkRight)       \
  X(tkInner) X(tkOuter) X(tkFull) X(tkCross) X(tkLateral) X(tkOrder) X(tkBy)    \
  X(tkAsc) X(tkDesc) X(tkGroup) X(tkHaving) X(tkLimit) X(tkOffset) X(tkSet)     \
  X(tkInto) X(tkValues) X(tkCreate) X(tkDrop) X(tkAlter) X(tkTable) X(tkIndex)  \
  X(tkType) X(tkLink) X(tkProperty) X(tkRequired) X(tkMulti) X(tkSingle)        \
  X(tkTrue) X(tkFalse) X(tkNull) X(tkIf) X(tkThen) X(tkElse) X(tkEnd)           \
  X(tkCase) X(tkWhen) X(tkWith) X(tkRecursive) X(tkDistinct) X(tkUnion)         \
  X(tkIntersect) X(tkExcept) X(tkAll) X(tkExists) X(tkBetween) X(tkLike)        \
  X(tkILike) X(tkFilter) X(tkReturning) X(tkPrimary) X(tkKey) X(tkForeign)      \
  X(tkReferences) X(tkCascade) X(tkRestrict) X(tkUnique) X(tkCheck)             \
  X(tkDefault) X(tkAdd) X(tkColumn) X(tkRename) X(tkBegin) X(tkCommit)          \
  X(tkRollback) X(tkExplain) X(tkView) X(tkTrigger) X(tkBefore) X(tkAfter)      \
  X(tkInstead) X(tkOf) X(tkMigration) X(tkApply) X(tkStatus) X(tkUp) X(tkDown)  \
  X(tkDryRun) X(tkUser) X(tkPolicy) X(tkEnable) X(tkDisable) X(tkRecover)       \
  X(tkTimestamp) X(tkFor) X(tkUsing) X(tkGrant) X(tkRevoke) X(tkCount) X(tkSum) \
  X(tkAvg) X(tkMin) X(tkMax) X(tkArrayAgg) X(tkStringAgg) X(tkGrouping)         \
  X(tkSets) X(tkRollup) X(tkCube) X(tkPivot) X(tkUnpivot) X(tkVertex)           \
  X(tkEdge) X(tkLabels) X(tkGraphTable) X(tkCreateGraph) X(tkDropGraph)         \
  X(tkMatch) X(tkColumns) X(tkSrc) X(tkDst) X(tkMerge) X(tkMatched) X(tkArray)  \
  X(tkVector) X(tkGraph) X(tkDocument) X(tkArrowR) X(tkArrowRR) X(tkFtsMatch)   \
  X(tkJsonContains) X(tkJsonContainedBy) X(tkJsonHasAny) X(tkJsonHasAll)        \
  X(tkSimilar) X(tkNearest) X(tkTo) X(tkBfs) X(tkDfs) X(tkPath) X(tkDatabase)   \
  X(tkDatabases) X(tkUse) X(tkShow) X(tkAutoIncrement) X(tkSequence)            \
  X(tkNextval) X(tkCurrval) X(tkUuid) X(tkOver) X(tkPartition) X(tkRow)         \
  X(tkRows) X(tkRange) X(tkUnbounded) X(tkPreceding) X(tkFollowing)             \
  X(tkCurrent) X(tkCurrentUser) X(tkCurrentRole) X(tkRowNumber) X(tkRank)       \
  X(tkDenseRank) X(tkLead) X(tkLag) X(tkFirstValue) X(tkLastValue) X(tkNtile)   \
  X(tkPlus) X(tkMinus) X(tkStar) X(tkSlash) X(tkPercent) X(tkPower) X(tkEq)     \
  X(tkNotEq) X(tkLt) X(tkLtEq) X(tkGt) X(tkGtEq) X(tkAssign) X(tkArrow)         \
  X(tkDoubleColon) X(tkColon) X(tkDot) X(tkComma) X(tkSemicolon) X(tkLParen)    \
  X(tkRParen) X(tkLBrace) X(tkRbrace) X(tkLBracket) X(tkRBracket) X(tkAmp)      \
  X(tkPipe) X(tkTilde) X(tkConcat) X(tkCoalesce) X(tkFloorDiv) X(tkDistanceOp)  \
  X(tkPlaceholder) X(tkEof) X(tkNewline) X(tkInvalid)

#define VELMORA_ENUM_MEMBER(name) name,
enum class TokenKind : uint8_t { VELMORA_TOKEN_KINDS(VELMORA_ENUM_MEMBER) };
#undef VELMORA_ENUM_MEMBER

// The member name, for example "tkRParen".
std::string_view toString(TokenKind kind);
std::ostream& operator<<(std::ostream& os, TokenKind kind);

// One scanned token. `value` is the text as written (string literals without
// their quotes and with escapes resolved; empty for tkEof).
struct Token {
  TokenKind kind = TokenKind::tkEof;
  std::string value;
  int64_t line = 0;
  int64_t col = 0;
};

// The scanning state of one tokenize call.
struct Lexer {
  std::string input;
  int64_t pos = 0;
  int64_t line = 1;
  int64_t col = 1;
};

Lexer newLexer(std::string_view text);

// Scans one token, skipping whitespace and comments first; tkEof at the end.
// Raises ValueError for an unclosed block comment.
Token nextToken(Lexer& lx);

// All tokens of the text in source order; the last and only the last is tkEof.
// Raises ValueError for an unclosed block comment (the one lexical error).
std::vector<Token> tokenize(std::string_view text);

// A Unicode letter or "_".
bool isIdentStartRune(char32_t r);
// A Unicode letter, an ASCII digit or "_".
bool isIdentPartRune(char32_t r);

// Lenient UTF-8 decoding of the character starting at `pos` in `text`: the
// lead byte alone decides the length, continuation bytes are not validated.
// Returns the character and stores the number of bytes it takes in `len`;
// 0 with len 0 at the end of the text.
char32_t decodeRune(std::string_view text, int64_t pos, int* len);

// Appends the UTF-8 encoding of `r` to `out`.
void appendUtf8(std::string& out, char32_t r);

// Unicode simple lower- and upper-casing, character by character.
std::string lowerUnicode(std::string_view text);
std::string upperUnicode(std::string_view text);

}  // namespace velmora
