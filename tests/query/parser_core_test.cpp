// Parser core: token primitives, statement dispatch, placeholders, RECOVER,
// statement separation and the nesting bound.
#include <gtest/gtest.h>

#include <string>

#include "tree_printer.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

using testing::parseToTree;

// Drives the parser from its token primitives up to whole texts. Most tests are tables of these
// pairs: parseToTree parses the text and gives back the printed statements joined by "; ", or
// "error: " and the message when parsing or lexing throws, so good and bad input share one table.
// Where the kind or position of a node matters, the tests call parse and look into its statement
// list instead. The last test generates deep or long input and checks that it ends in an error
// rather than in exhausted recursion.
struct TreeCase {
  std::string text;
  std::string tree;
};

// The steps depend on each other, since one parser is moved along through the tokens "a", ")" and
// the end.
TEST(ParserCoreTest, Primitives) {
  Parser p(tokenize("a )"));
  EXPECT_TRUE(p.match(TokenKind::tkIdent));
  // A failed match leaves the position alone, so the parser still stands on ")".
  EXPECT_FALSE(p.match(TokenKind::tkIdent));
  // peekAt counts from the current position. Standing on index 1, peekAt(1) is the real end token
  // at index 2.
  EXPECT_EQ(p.peekAt(1).kind, TokenKind::tkEof);
  EXPECT_EQ(p.peekAt(1).line, 1);  // the real end token
  EXPECT_EQ(p.peekAt(2).line, 0);  // synthesized: there is no token there
  try {
    // expect consumes the token even when it is the wrong one: the next advance returns the end
    // token, not ")". A caller that catches the error cannot simply retry at the same place.
    p.expect(TokenKind::tkFrom);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Expected tkFrom but got tkRParen at line 1");
  }
  EXPECT_EQ(p.advance().kind, TokenKind::tkEof);  // the real end token, 1:4
  Token end = p.advance();                        // past the end: synthesized
  EXPECT_EQ(end.kind, TokenKind::tkEof);
  EXPECT_EQ(end.line, 0);
  EXPECT_EQ(end.col, 0);
  // One match, one failed expect and one advance make 3. The advance past the end added nothing,
  // so the position stays within the token count.
  EXPECT_EQ(p.pos(), 3);
  try {
    p.expect(TokenKind::tkRParen);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Expected tkRParen but got tkEof at line 0");
  }
}

TEST(ParserCoreTest, StatementListsAndPlaceholders) {
  // A ";" standing where a statement should begin becomes a placeholder printed as NULL, and a
  // following ";" separates it from what comes next. In ";;; SELECT 1" the first and third become
  // placeholders, the second separates, and the SELECT may follow the third directly. A ";" after
  // a real statement is a separator, so a single trailing one adds nothing. An unknown word also
  // becomes a placeholder.
  const TreeCase cases[] = {
      {"", ""},
      {"/* only */ # comments", ""},
      {";", "NULL"},
      {"SELECT 1;;", "(nkSelect selResult=[1]); NULL"},
      // The second ";" separates the placeholder made of the first.
      {";;", "NULL"},
      {";; SELECT 1", "NULL; (nkSelect selResult=[1])"},
      {";;; SELECT 1", "NULL; NULL; (nkSelect selResult=[1])"},
      {"; SELECT 1", "NULL; (nkSelect selResult=[1])"},
      // EXPLAIN's statement is the placeholder of the ";", which separates.
      {"EXPLAIN; SELECT 1", "(nkExplainStmt expStmt=NULL); (nkSelect selResult=[1])"},
      {"SELECT 1; SELECT 2;", "(nkSelect selResult=[1]); (nkSelect selResult=[2])"},
      {"FOO", "NULL"},
      {"SHOW", "NULL"},
      {"RECOVER TO TIMESTAMP '2024-01-01 00:00:00'",
       "(nkRecoverToTimestamp rttTimestamp=2024-01-01 00:00:00)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;

  NodePtr list = parse("\n  FOO");
  EXPECT_EQ(list->kind, NodeKind::nkStatementList);
  EXPECT_EQ(list->line, 0);
  ASSERT_EQ(list->stmts().size(), 1u);
  // A placeholder remembers the token it stands for, here FOO on the second line after two blanks.
  EXPECT_EQ(list->stmts()[0]->line, 2);
  EXPECT_EQ(list->stmts()[0]->col, 3);
  // The list is a temporary; copying the pointer keeps the statement alive after the list has
  // gone.
  NodePtr recover = parse("RECOVER TO TIMESTAMP 'x'")->stmts()[0];
  EXPECT_EQ(recover->line, 1);
  EXPECT_EQ(recover->col, 1);
}

// After a complete statement only ";" or the end may follow; anything else
// used to start further statements and silently lost the rest of the text.
TEST(ParserCoreTest, TextAfterAStatementIsAnError) {
  // Two kinds of message meet here. The check after a statement names the token with line and
  // column, while expect names the wanted and the found kind with the line. Where no routine takes
  // the second word, just the first is consumed: "DROP FOO bar" complains about FOO at column 6,
  // not about bar. "(SELECT 1)" likewise fails at the SELECT, because a statement cannot start
  // with a parenthesis.
  const TreeCase cases[] = {
      {"SELECT 1 SELECT 2", "error: Unexpected token tkSelect after end of statement at line 1, col 10"},
      {"SELECT a x FROM t", "error: Unexpected token tkIdent after end of statement at line 1, col 10"},
      {"SELECT 1 ORDER BY a WHERE b",
       "error: Unexpected token tkWhere after end of statement at line 1, col 21"},
      {"SELECT 1 LIMIT 1 LIMIT 2",
       "error: Unexpected token tkLimit after end of statement at line 1, col 18"},
      {"DROP FOO bar", "error: Unexpected token tkIdent after end of statement at line 1, col 6"},
      {"ALTER VIEW v", "error: Unexpected token tkView after end of statement at line 1, col 7"},
      {"(SELECT 1)", "error: Unexpected token tkSelect after end of statement at line 1, col 2"},
      {"RECOVER TO '2024'", "error: Expected tkTimestamp but got tkStringLit at line 1"},
      {"RECOVER TO x", "error: Expected tkTimestamp but got tkIdent at line 1"},
      {"RECOVER TO TIMESTAMP", "error: Expected tkStringLit but got tkEof at line 1"},
      {"SELECT 1 /* open", "error: Unclosed block comment at line 1, col 16"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;
}

// Each first (and second) token reaches the routine of its family.
TEST(ParserCoreTest, DispatchByFirstTokens) {
  // Each text is a short complete statement, since parse has to succeed before its kind can be
  // compared. The two-word forms differ in their second token, and the forms with IF NOT EXISTS,
  // UNIQUE or OR REPLACE show that dispatch looks past these words.
  const struct {
    std::string text;
    NodeKind kind;
  } cases[] = {
      {"INSERT INTO t VALUES (1)", NodeKind::nkInsert},
      {"UPDATE t SET a = 1", NodeKind::nkUpdate},
      {"DELETE FROM t", NodeKind::nkDelete},
      {"MERGE INTO t USING u ON t.id = u.id", NodeKind::nkMerge},
      {"CREATE TABLE t (id INTEGER)", NodeKind::nkCreateTable},
      {"CREATE IF NOT EXISTS TABLE t (id INTEGER)", NodeKind::nkCreateTable},
      {"CREATE INDEX i ON t (a)", NodeKind::nkCreateIndex},
      {"CREATE UNIQUE INDEX i ON t (a)", NodeKind::nkCreateIndex},
      {"CREATE VIEW v AS SELECT 1", NodeKind::nkCreateView},
      {"CREATE OR REPLACE VIEW v AS SELECT 1", NodeKind::nkCreateView},
      {"CREATE USER u", NodeKind::nkCreateUser},
      {"CREATE POLICY p ON t", NodeKind::nkCreatePolicy},
      {"CREATE GRAPH g", NodeKind::nkCreateGraph},
      {"CREATE DATABASE d", NodeKind::nkCreateDatabase},
      {"CREATE TYPE Person", NodeKind::nkCreateType},
      {"DROP TABLE t", NodeKind::nkDropTable},
      {"DROP VIEW v", NodeKind::nkDropView},
      {"DROP TRIGGER tr", NodeKind::nkDropTrigger},
      {"DROP INDEX i", NodeKind::nkDropIndex},
      {"DROP USER u", NodeKind::nkDropUser},
      {"DROP POLICY p ON t", NodeKind::nkDropPolicy},
      {"DROP GRAPH g", NodeKind::nkDropGraph},
      {"DROP DATABASE d", NodeKind::nkDropDatabase},
      {"ALTER TABLE t ADD COLUMN c INT", NodeKind::nkAlterTable},
      {"GRANT SELECT ON t TO u", NodeKind::nkGrant},
      {"REVOKE SELECT ON t FROM u", NodeKind::nkRevoke},
      {"SET a = 1", NodeKind::nkSetVar},
      {"USE d", NodeKind::nkUseDatabase},
      {"SHOW DATABASES", NodeKind::nkShowDatabases},
      {"APPLY MIGRATION m", NodeKind::nkApplyMigration},
      {"MIGRATION STATUS", NodeKind::nkMigrationStatus},
      {"MIGRATION UP 1", NodeKind::nkMigrationUp},
      {"MIGRATION DOWN 1", NodeKind::nkMigrationDown},
      {"MIGRATION DRYRUN m", NodeKind::nkMigrationDryRun},
      {"BEGIN", NodeKind::nkBeginTxn},
      {"COMMIT", NodeKind::nkCommitTxn},
      {"ROLLBACK", NodeKind::nkRollbackTxn},
      {"EXPLAIN SELECT 1", NodeKind::nkExplainStmt},
  };
  for (const auto& c : cases) {
    NodePtr list = parse(c.text);
    // An ASSERT, because the next line reads the first statement.
    ASSERT_EQ(list->stmts().size(), 1u) << c.text;
    EXPECT_EQ(list->stmts()[0]->kind, c.kind) << c.text;
  }
  // A CREATE with a second word no other statement claims goes to CREATE TYPE.
  EXPECT_EQ(parseToTree("CREATE FOO"), "error: Expected tkType but got tkIdent at line 1");
}

TEST(ParserCoreTest, NestingIsBounded) {
  // Builds input of a chosen depth: nested(2, "(", ")") gives "SELECT ((1))".
  auto nested = [](int depth, const std::string& open, const std::string& close) {
    std::string s = "SELECT ";
    for (int i = 0; i < depth; ++i) s += open;
    s += "1";
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  EXPECT_EQ(parse(nested(900, "(", ")"))->stmts().size(), 1u);
  // The depth is lower than for plain parentheses because a subquery uses up more than one level
  // per round.
  EXPECT_EQ(parse(nested(400, "(SELECT ", ")"))->stmts().size(), 1u);
  // The columns tell how deep the parser got. The first bracket stands at column 8, so column 1006
  // is the 999th. "NOT " is 4 wide, and 8 + 4 * 998 = 4000 is again the 999th. "(SELECT " is 8
  // wide, and 8 + 8 * 499 = 4000 is the 500th, about two levels for each subquery.
  const TreeCase cases[] = {
      {nested(5000, "(", ")"), "error: Expression nested too deeply at line 1, col 1006"},
      {nested(100000, "-", ""), "error: Expression nested too deeply at line 1, col 1005"},
      {nested(5000, "NOT ", ""), "error: Expression nested too deeply at line 1, col 4000"},
      {nested(5000, "[", "]"), "error: Expression nested too deeply at line 1, col 1006"},
      {nested(5000, "(SELECT ", ")"), "error: Expression nested too deeply at line 1, col 4000"},
  };
  // The generated texts reach 100,000 characters, so a failure shows just their beginning.
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text.substr(0, 20);

  // Nothing is nested in this text, but each "+" takes the sum before it as its left operand, so
  // the tree grows one level per operator.
  std::string chain = "SELECT 1";
  for (int i = 0; i < 5000; ++i) chain += " + 1";
  std::string r = parseToTree(chain);
  // rfind with start 0 can match only at the beginning, so this tests for a prefix and leaves the
  // exact column open.
  EXPECT_EQ(r.rfind("error: Expression nested too deeply at line 1, col ", 0), 0u) << r.substr(0, 80);
  std::string ors = "SELECT a = 1";
  for (int i = 0; i < 5000; ++i) ors += " OR a = 1";
  r = parseToTree(ors);
  EXPECT_EQ(r.rfind("error: Expression nested too deeply", 0), 0u) << r.substr(0, 80);

  // Each chain is short and starts with the parenthesised chain before it, so
  // no construct is deep on its own, but the tree stacks all of them.
  std::string stacked = "1";
  // 60 rounds of 60 additions stack 3600 operators on the left side of the tree, though no single
  // chain is longer than 60.
  for (int i = 0; i < 60; ++i) {
    stacked = "(" + stacked;
    for (int j = 0; j < 60; ++j) stacked += " + 1";
    stacked += ")";
  }
  r = parseToTree("SELECT " + stacked);
  EXPECT_EQ(r.rfind("error: Expression nested too deeply at line 1, col ", 0), 0u) << r.substr(0, 80);
  // The same expression again under WHERE and inside a comparison, so the bound is not tied to the
  // select list.
  r = parseToTree("SELECT a FROM t WHERE " + stacked + " = 1");
  EXPECT_EQ(r.rfind("error: Expression nested too deeply at line 1, col ", 0), 0u) << r.substr(0, 80);
  // Just below the bound the same shape parses.
  std::string shallow = "1";
  // 30 rounds of 30 additions give 900 operators, which the parser still accepts.
  for (int i = 0; i < 30; ++i) {
    shallow = "(" + shallow;
    for (int j = 0; j < 30; ++j) shallow += " + 1";
    shallow += ")";
  }
  EXPECT_EQ(parse("SELECT " + shallow)->stmts().size(), 1u);

  // Statements nest as well, since EXPLAIN takes a statement. "EXPLAIN " is 8 wide, so column 8001
  // is the start of the 1001st.
  std::string explains;
  for (int i = 0; i < 5000; ++i) explains += "EXPLAIN ";
  EXPECT_EQ(parseToTree(explains + "SELECT 1"),
            "error: Expression nested too deeply at line 1, col 8001");
}

}  // namespace
}  // namespace velmora
