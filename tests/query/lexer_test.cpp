// Lexer and keyword table: token kinds, values, positions and the one
// lexical error.
#include "velmoradb/query/lexer.h"

#include <gtest/gtest.h>

#include <sstream>

#include "velmoradb/core/errors.h"
#include "velmoradb/query/keywords.h"

namespace velmora {
namespace {

// "kind:value@line:col" for each token, joined by blanks, tkEof included.
std::string lexed(std::string_view text) {
  std::ostringstream os;
  bool first = true;
  // The end token is part of what tokenize returns, so even an empty text yields one entry.
  for (const Token& t : tokenize(text)) {
    // The value is written as it is, without quoting. A value that itself holds ":" or "@"
    // therefore runs into the separators: "::" at the start prints as "tkDoubleColon:::@1:1".
    os << (first ? "" : " ") << t.kind << ':' << t.value << '@' << t.line << ':' << t.col;
    first = false;
  }
  return os.str();
}

// One input and the rendering that lexed must give for it.
struct LexCase {
  std::string text;
  std::string tokens;
};

// Columns count characters, not bytes: in the case with a two-byte letter followed by "1 x", the x
// stands at column 4. A tab counts as one column. The hex escapes are split from the text after
// them because a hex escape takes as many hex digits as follow it.
TEST(LexerTest, TokensValuesAndPositions) {
  const LexCase cases[] = {
      {"", "tkEof:@1:1"},
      {"  /* c */ # x\n// y", "tkEof:@2:5"},
      {"SELECT", "tkSelect:SELECT@1:1 tkEof:@1:7"},
      {"Select", "tkSelect:Select@1:1 tkEof:@1:7"},
      {"a\n  b", "tkIdent:a@1:1 tkIdent:b@2:3 tkEof:@2:4"},
      {"\ta", "tkIdent:a@1:2 tkEof:@1:3"},
      {"\xC3\xA9" "1 x", "tkIdent:\xC3\xA9" "1@1:1 tkIdent:x@1:4 tkEof:@1:5"},
      {"'it\\'s'", "tkStringLit:it's@1:1 tkEof:@1:8"},
      {"\"a\\qb\"", "tkStringLit:aqb@1:1 tkEof:@1:7"},
      {"'abc", "tkStringLit:abc@1:1 tkEof:@1:5"},
      {"'ab\\", "tkStringLit:ab@1:1 tkEof:@1:5"},
      {"'a\\nb\\tc'", "tkStringLit:a\nb\tc@1:1 tkEof:@1:10"},
      {"'it''s'", "tkStringLit:it@1:1 tkStringLit:s@1:5 tkEof:@1:8"},
      {"`select`", "tkIdent:select@1:1 tkEof:@1:9"},
      {"``", "tkIdent:@1:1 tkEof:@1:3"},
      {"x||y", "tkIdent:x@1:1 tkPipe:|@1:2 tkPipe:|@1:3 tkIdent:y@1:4 tkEof:@1:5"},
      {"a<>b", "tkIdent:a@1:1 tkNotEq:<>@1:2 tkIdent:b@1:4 tkEof:@1:5"},
      {"a==b", "tkIdent:a@1:1 tkEq:==@1:2 tkIdent:b@1:4 tkEof:@1:5"},
      {"data ?|'k'", "tkIdent:data@1:1 tkJsonHasAny:?|@1:6 tkStringLit:k@1:8 tkEof:@1:11"},
      {"?|", "tkJsonHasAny:?|@1:1 tkEof:@1:3"},
      {"a.<b", "tkIdent:a@1:1 tkInvalid:.<@1:2 tkIdent:b@1:4 tkEof:@1:5"},
      {"!x", "tkInvalid:!@1:1 tkIdent:x@1:2 tkEof:@1:3"},
      {"1.2.3", "tkFloatLit:1.2@1:1 tkDot:.@1:4 tkIntLit:3@1:5 tkEof:@1:6"},
      {"1. 1e5 .5", "tkFloatLit:1.@1:1 tkIntLit:1@1:4 tkIdent:e5@1:5 tkDot:.@1:8 tkIntLit:5@1:9 "
                    "tkEof:@1:10"},
      {"x # c\ny", "tkIdent:x@1:1 tkIdent:y@2:1 tkEof:@2:2"},
      {"x // c\ny", "tkIdent:x@1:1 tkIdent:y@2:1 tkEof:@2:2"},
      {"--a", "tkMinus:-@1:1 tkMinus:-@1:2 tkIdent:a@1:3 tkEof:@1:4"},
      {"/* a /* b */ c */", "tkIdent:c@1:14 tkStar:*@1:16 tkSlash:/@1:17 tkEof:@1:18"},
      {"\xE2\x82\xAC", "tkInvalid:\xE2@1:1 tkInvalid:\x82@1:2 tkInvalid:\xAC@1:3 tkEof:@1:4"},
      {"$^\\", "tkInvalid:$@1:1 tkInvalid:^@1:2 tkInvalid:\\@1:3 tkEof:@1:4"},
      {"->>->", "tkArrowRR:->>@1:1 tkArrowR:->@1:4 tkEof:@1:6"},
      {"<-><-", "tkDistanceOp:<->@1:1 tkLt:<@1:4 tkMinus:-@1:5 tkEof:@1:6"},
      {"@@@>@", "tkFtsMatch:@@@1:1 tkJsonContains:@>@1:3 tkInvalid:@@1:5 tkEof:@1:6"},
      {"<@<=>=>>", "tkJsonContainedBy:<@@1:1 tkLtEq:<=@1:3 tkGtEq:>=@1:5 tkGt:>@1:7 "
                   "tkGt:>@1:8 tkEof:@1:9"},
      {"::=:=", "tkDoubleColon:::@1:1 tkEq:=@1:3 tkAssign::=@1:4 tkEof:@1:6"},
      {"=>**++??", "tkArrow:=>@1:1 tkPower:**@1:3 tkConcat:++@1:5 tkCoalesce:??@1:7 tkEof:@1:9"},
      {"?&?", "tkJsonHasAll:?&@1:1 tkPlaceholder:?@1:3 tkEof:@1:4"},
      {"{}[]&~%", "tkLBrace:{@1:1 tkRbrace:}@1:2 tkLBracket:[@1:3 tkRBracket:]@1:4 tkAmp:&@1:5 "
                  "tkTilde:~@1:6 tkPercent:%@1:7 tkEof:@1:8"},
      {"x\xC2", "tkIdent:x@1:1 tkInvalid:\xC2@1:2 tkEof:@1:3"},
      {"\xC3\x89T\xC3\x89", "tkIdent:\xC3\x89T\xC3\x89@1:1 tkEof:@1:4"},
  };
  // The input is attached to the failure because the rows have no names of their own.
  for (const auto& c : cases) EXPECT_EQ(lexed(c.text), c.tokens) << "input: " << c.text;
}

// Other malformed input becomes tokens, often tkInvalid; a comment without an end is what makes
// tokenize throw.
TEST(LexerTest, UnclosedBlockCommentIsTheOnlyError) {
  const std::pair<std::string, std::string> cases[] = {
      {"/* x", "Unclosed block comment at line 1, col 4"},
      {"/*", "Unclosed block comment at line 1, col 3"},
      {"a\n/* b\n", "Unclosed block comment at line 2, col 5"}  // the last byte is never consumed,
  };
  for (const auto& [text, message] : cases) {
    try {
      tokenize(text);
      // ADD_FAILURE records the problem and goes on, where FAIL would leave the test and skip the
      // remaining cases.
      ADD_FAILURE() << "no error for " << text;
    } catch (const ValueError& e) {
      // The message is a std::string here, so this compares text and not pointers.
      EXPECT_EQ(e.what(), message);
    }
  }
}

// decodeRune returns a code point and reports through len how many bytes it used. Odd input does
// not throw: a truncated sequence gives U+FFFD, and a byte that starts no sequence gives its own
// value, both with length 1.
TEST(LexerTest, LenientUtf8Decoding) {
  int len = 0;
  EXPECT_EQ(decodeRune("\xC3\xA9", 0, &len), U'\u00E9');
  EXPECT_EQ(len, 2);
  // 0xE2 announces three bytes and two are there. The length of 1 lets a caller go on with the
  // next byte.
  EXPECT_EQ(decodeRune("\xE2\x82", 0, &len), U'\uFFFD');  // runs past the end
  EXPECT_EQ(len, 1);
  EXPECT_EQ(decodeRune("\x80", 0, &len), 0x80u);  // stray continuation byte
  EXPECT_EQ(len, 1);
  EXPECT_EQ(decodeRune("\xFF", 0, &len), 0xFFu);
  EXPECT_EQ(len, 1);
  // The low six bits are taken without a look at the top two: 0xC3 gives 3, 0x29 gives 0x29, and 3
  // * 64 + 0x29 is 0xE9.
  EXPECT_EQ(decodeRune("\xC3\x29", 0, &len), 0xE9u);  // continuation not validated
  // At the end of the text the length is 0, so a loop that advances by len has to test for the end
  // itself.
  EXPECT_EQ(decodeRune("", 0, &len), 0u);
  EXPECT_EQ(len, 0);
  // 0xFF decodes as the letter U+00FF, so it starts an identifier.
  auto tokens = tokenize("\xFF");
  EXPECT_EQ(tokens[0].kind, TokenKind::tkIdent);
}

// A lead byte whose next byte is no continuation byte is a character of its
// own, so it never swallows what follows; found by the statement fuzz target,
// where a trigger action holding one changed on every reopen.
TEST(LexerTest, StrayLeadBytesKeepTheNextCharacter) {
  // The second input holds the bytes 0xC3 0x29, which decodeRune alone turns into one letter.
  // tokenize has to keep them apart, or the closing parenthesis would vanish into the name. The
  // last input is the counterpart: properly formed letters stay part of one identifier.
  const std::pair<const char*, std::vector<std::pair<TokenKind, std::string>>> cases[] = {
      {"\xD8 x", {{TokenKind::tkInvalid, "\xD8"}, {TokenKind::tkIdent, "x"}}},
      {"a\xC3)", {{TokenKind::tkIdent, "a"}, {TokenKind::tkInvalid, "\xC3"}, {TokenKind::tkRParen, ")"}}},
      {"\xE2\x82'x'", {{TokenKind::tkInvalid, "\xE2"}, {TokenKind::tkInvalid, "\x82"}, {TokenKind::tkStringLit, "x"}}},
      {"\xC3\xA9t\xC3\xA9", {{TokenKind::tkIdent, "\xC3\xA9t\xC3\xA9"}}},
  };
  for (const auto& [text, want] : cases) {
    std::vector<Token> tokens = tokenize(text);
    // The extra token is tkEof. This is an ASSERT because the loop below indexes tokens by the
    // size of want.
    ASSERT_EQ(tokens.size(), want.size() + 1) << text;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(tokens[i].kind, want[i].first) << text << " #" << i;
      EXPECT_EQ(tokens[i].value, want[i].second) << text << " #" << i;
    }
  }
}

TEST(LexerTest, TokenKindNames) {
  EXPECT_EQ(toString(TokenKind::tkIntLit), "tkIntLit");
  EXPECT_EQ(toString(TokenKind::tkRbrace), "tkRbrace");
  EXPECT_EQ(toString(TokenKind::tkInvalid), "tkInvalid");
  // Two fixed points in the numbering: tkNtile ends the range of keyword kinds that KeywordsTest
  // relies on, and tkInvalid is the last kind.
  EXPECT_EQ(static_cast<int>(TokenKind::tkNtile), 177);
  EXPECT_EQ(static_cast<int>(TokenKind::tkInvalid), 213);
  std::ostringstream os;
  os << TokenKind::tkRParen;
  EXPECT_EQ(os.str(), "tkRParen");
}

TEST(KeywordsTest, TableContents) {
  // Words, not kinds, are counted: vertex and vertices, edge and edges, label and labels are
  // separate entries that share a kind in pairs.
  EXPECT_EQ(keywords().size(), 166u);
  // Lookup ignores case and takes whole words, so "select1" and "selects" are plain names. Some
  // kinds exist without a word: "nextval", "currval" and "uuid" lex as identifiers. Backticks
  // switch the lookup off, which lets a keyword serve as a name.
  const std::pair<std::string, TokenKind> cases[] = {
      {"SELECT", TokenKind::tkSelect},       {"select", TokenKind::tkSelect},
      {"vertices", TokenKind::tkVertex},     {"vertex", TokenKind::tkVertex},
      {"edges", TokenKind::tkEdge},          {"edge", TokenKind::tkEdge},
      {"label", TokenKind::tkLabels},        {"labels", TokenKind::tkLabels},
      {"ilike", TokenKind::tkILike},         {"i_like", TokenKind::tkIdent},
      {"dryrun", TokenKind::tkDryRun},       {"dry_run", TokenKind::tkIdent},
      {"nextval", TokenKind::tkIdent},       {"currval", TokenKind::tkIdent},
      {"uuid", TokenKind::tkIdent},          {"key", TokenKind::tkKey},
      {"status", TokenKind::tkStatus},       {"Type", TokenKind::tkType},
      {"user", TokenKind::tkUser},           {"path", TokenKind::tkPath},
      {"count", TokenKind::tkCount},         {"timestamp", TokenKind::tkTimestamp},
      {"value", TokenKind::tkIdent},         {"values", TokenKind::tkValues},
      {"select1", TokenKind::tkIdent},       {"selects", TokenKind::tkIdent},
      {"array_agg", TokenKind::tkArrayAgg},  {"graph_table", TokenKind::tkGraphTable},
      {"create_graph", TokenKind::tkCreateGraph}, {"auto_increment", TokenKind::tkAutoIncrement},
      {"current_user", TokenKind::tkCurrentUser}, {"ntile", TokenKind::tkNtile},
      {"true", TokenKind::tkTrue},           {"NULL", TokenKind::tkNull},
      {"`key`", TokenKind::tkIdent},
  };
  for (const auto& [word, kind] : cases) {
    auto tokens = tokenize(word);
    EXPECT_EQ(tokens[0].kind, kind) << word;
    // The value keeps the spelling of the input, so "Type" stays "Type". For a backticked word the
    // quotes are dropped: "`key`" has 5 characters, and substr(1, 3) leaves "key".
    EXPECT_EQ(tokens[0].value, word[0] == '`' ? word.substr(1, word.size() - 2) : word);
  }
  // Every word of the table is made of lower-case letters and "_" only and
  // maps to a keyword kind, never to an operator or a kind without a word.
  for (const auto& [word, kind] : keywords()) {
    for (char c : word) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << word;
    auto k = static_cast<int>(kind);
    // The numbers are token ordinals. 5 to 177 runs from tkSelect to tkNtile; 137 to 143 are the
    // operators tkArrowR to tkJsonHasAll, and 156 to 158 are tkNextval, tkCurrval and tkUuid.
    // Adding a token kind inside the range moves these bounds.
    EXPECT_TRUE(k >= 5 && k <= 177 && !(k >= 137 && k <= 143) && !(k >= 156 && k <= 158)) << word;
  }
}

TEST(KeywordsTest, NonAsciiLettersAreLoweredBeforeLookup) {
  // A Kelvin sign lowers to the ASCII k, so "\u212Aey" is the keyword key.
  auto tokens = tokenize("\xE2\x84\xAA" "ey");
  EXPECT_EQ(tokens[0].kind, TokenKind::tkKey);
  // Lowering serves the lookup alone; the token still carries the original three bytes of the
  // sign.
  EXPECT_EQ(tokens[0].value, "\xE2\x84\xAA" "ey");
}

}  // namespace
}  // namespace velmora
