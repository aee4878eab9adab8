// Migration statements: the quoted and braced bodies of CREATE MIGRATION,
// section rules and messages, and the counts of MIGRATION UP / DOWN.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree_printer.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

using testing::parseToTree;

// Checks the statements that create, apply and step through migrations, mostly by comparing
// printed trees or error messages with expected strings. Two tests go beyond the tables: one
// parses the stored section texts again to see that they still mean the same, and one hands the
// parser a token list built by hand, which skips the lexer and its rules for numbers.
struct TreeCase {
  std::string text;
  std::string tree;
};

TEST(ParserMigrationTest, CreateMigration) {
  // A quoted body is stored as written, apart from resolved escapes, while a braced section is
  // rebuilt from tokens with spaces between them: "t (id INT);" becomes "t ( id INT ) ;". A
  // semicolon stays inside its section, which runs on to the next UP: or DOWN: or to the closing
  // brace. No body, empty braces and an empty UP give the same tree. The section error shows a
  // word in lower case, but for another token its kind.
  const TreeCase cases[] = {
      {"CREATE MIGRATION m1 AS 'CREATE TABLE t (id INT)'",
       "(nkCreateMigration cmName=m1 cmBody=CREATE TABLE t (id INT))"},
      {"CREATE MIGRATION m1 AS 'INSERT INTO t VALUES (\\'x\\')'",
       "(nkCreateMigration cmName=m1 cmBody=INSERT INTO t VALUES ('x'))"},
      {"CREATE MIGRATION m2 { UP: CREATE TABLE t (id INT); DOWN: DROP TABLE t }",
       "(nkCreateMigration cmName=m2 cmBody=CREATE TABLE t ( id INT ) ; cmDownBody=DROP TABLE t)"},
      {"CREATE MIGRATION m3 { DOWN: DROP TABLE t UP: CREATE TABLE t (id INT) }",
       "(nkCreateMigration cmName=m3 cmBody=CREATE TABLE t ( id INT ) cmDownBody=DROP TABLE t)"},
      {"CREATE MIGRATION m4 { UP: INSERT INTO t VALUES ('a b') }",
       "(nkCreateMigration cmName=m4 cmBody=INSERT INTO t VALUES ( 'a b' ))"},
      // Words up and down start a section only before ":"; a later section
      // of the same name replaces the earlier text.
      {"CREATE MIGRATION m4 { up: SELECT 1 Up: SELECT 2 down: SELECT up FROM down }",
       "(nkCreateMigration cmName=m4 cmBody=SELECT 2 cmDownBody=SELECT up FROM down)"},
      {"CREATE MIGRATION m5 { }", "(nkCreateMigration cmName=m5)"},
      {"CREATE MIGRATION m5 { UP: }", "(nkCreateMigration cmName=m5)"},
      {"CREATE MIGRATION m5", "(nkCreateMigration cmName=m5)"},
      {"CREATE MIGRATION m6 { UP SELECT 1 }", "error: Expected tkColon but got tkSelect at line 1"},
      {"CREATE MIGRATION m7 { 'x': SELECT 1 }",
       "error: Expected UP or DOWN in migration body, got: tkStringLit"},
      {"CREATE MIGRATION m8 { Setup: SELECT 1 }",
       "error: Expected UP or DOWN in migration body, got: setup"},
      {"CREATE MIGRATION m9 { UP: SELECT 1", "error: Expected tkRbrace but got tkEof at line 1"},
      {"CREATE MIGRATION m10 AS SELECT 1",
       "error: Expected tkStringLit but got tkSelect at line 1"},
      {"CREATE MIGRATION AS 'x'", "error: Expected tkIdent but got tkAs at line 1"},
      {"CREATE MIGRATION m11 AS 'x' y",
       "error: Unexpected token tkIdent after end of statement at line 1, col 29"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;
}

// The stored sections parse back into the statements that were written.
TEST(ParserMigrationTest, SectionTextsParseBack) {
  NodePtr m = parse(
                  "CREATE MIGRATION m { UP: INSERT INTO `order` VALUES ('it\\'s', \"q\"); "
                  "UPDATE t SET a = 1 WHERE b = 'x y' DOWN: DELETE FROM `order` }")
                  ->stmts()[0];
  // Trees are compared because the texts differ in spacing and quotes: "q" was written in double
  // quotes and is expected as 'q'. The UP text holds two statements, so the semicolon between them
  // has to survive.
  EXPECT_EQ(testing::printTree(parse(m->cmBody())),
            testing::printTree(parse(
                "INSERT INTO `order` VALUES ('it\\'s', 'q'); UPDATE t SET a = 1 WHERE b = 'x y'")));
  // The tree shows the bare name, yet the stored text must still have the backquotes, or order
  // would be read as a keyword and the parse would fail.
  EXPECT_EQ(testing::printTree(parse(m->cmDownBody())), "(nkDelete delTarget=order)");
}

TEST(ParserMigrationTest, OtherMigrationStatements) {
  // A count of 0 prints like a missing one. The largest accepted count is the signed 64-bit
  // maximum, and one more is an error, not a wrapped value. The count is optional and must be an
  // integer token, so in "MIGRATION UP -1" the statement ends after UP and the minus in column 14
  // is reported as left over.
  const TreeCase cases[] = {
      {"MIGRATION UP", "(nkMigrationUp)"},
      {"MIGRATION UP 0", "(nkMigrationUp)"},
      {"MIGRATION UP 3", "(nkMigrationUp muCount=3)"},
      {"migration down 2", "(nkMigrationDown mdCount=2)"},
      {"MIGRATION UP 9223372036854775807", "(nkMigrationUp muCount=9223372036854775807)"},
      {"MIGRATION UP 9223372036854775808", "error: Parsed integer outside of valid range"},
      {"MIGRATION DOWN 99999999999999999999", "error: Parsed integer outside of valid range"},
      {"MIGRATION UP -1",
       "error: Unexpected token tkMinus after end of statement at line 1, col 14"},
      {"MIGRATION UP 1.5",
       "error: Unexpected token tkFloatLit after end of statement at line 1, col 14"},
      {"APPLY MIGRATION m1", "(nkApplyMigration amName=m1)"},
      {"MIGRATION DRYRUN m1", "(nkMigrationDryRun mdrName=m1)"},
      {"MIGRATION STATUS", "(nkMigrationStatus)"},
      {"APPLY MIGRATION", "error: Expected tkIdent but got tkEof at line 1"},
      {"MIGRATION DRYRUN", "error: Expected tkIdent but got tkEof at line 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;

  NodePtr up = parse("\n  MIGRATION UP 2")->stmts()[0];
  EXPECT_EQ(up->line, 2);
  EXPECT_EQ(up->col, 3);
}

// Callers may hand the parser tokens of their own making; a count whose text
// is not decimal digits is a clean error, never an overflowing computation.
TEST(ParserMigrationTest, CountTextsFromOtherTokenSources) {
  // The whole text must be digits: "1.5" is refused and not cut down to 1, and an empty text is
  // not taken as 0.
  const struct {
    std::string digits;
    std::string result;
  } cases[] = {
      {"12", "(nkMigrationUp muCount=12)"},
      {"1.5", "error: invalid integer: 1.5"},
      {"-3", "error: invalid integer: -3"},
      {"", "error: invalid integer: "},
  };
  for (const auto& c : cases) {
    // The list has no tkEof at its end, so the parser must also cope with tokens that simply run
    // out after the count. The kind says tkIntLit in each row, whatever the text holds.
    std::vector<Token> tokens = {{TokenKind::tkMigration, "MIGRATION", 1, 1},
                                 {TokenKind::tkUp, "UP", 1, 11},
                                 {TokenKind::tkIntLit, c.digits, 1, 14}};
    std::string result;
    // Only ValueError becomes a result string; any other exception type leaves the loop and fails
    // the test.
    try {
      result = testing::printTree(parse(tokens));
    } catch (const ValueError& e) {
      result = std::string("error: ") + e.what();
    }
    EXPECT_EQ(result, c.result) << c.digits;
  }
}

}  // namespace
}  // namespace velmora
