// CREATE and DROP INDEX, VIEW and TRIGGER, and the trigger action text,
// which must lex back to the tokens written after AS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree_printer.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

using testing::parseToTree;

// Checks CREATE and DROP for indexes, views and triggers by comparing printed trees or error
// messages with expected strings. The last test goes further with triggers: the parser keeps the
// action as text, not as a tree, so that text is lexed again and its tokens are compared with
// those of the original action. Rows of this type feed the table tests, while the last test has
// its own row type.
struct TreeCase {
  std::string text;
  std::string tree;
};

TEST(ParserIndexViewTriggerTest, Indexes) {
  // The closing parenthesis is left out so that a row can add ciUnique, which is printed last,
  // before closing the node.
  const std::string idxA = "ciTarget=t ciName=idx_a ciColumns=[a] ciKind=ikBTree";
  // The index name is optional, and so are ON and the parentheses around a single column. In
  // "CREATE INDEX t (a)" the t is therefore taken as the name, and the error comes at the
  // parenthesis, where the table should be. The method after USING is matched without regard to
  // case; an unknown one such as hash gives ikBTree, the same as no USING. The word vector is a
  // token of its own and fails before any such match.
  const TreeCase cases[] = {
      {"CREATE INDEX idx_a ON t (a)", "(nkCreateIndex " + idxA + ")"},
      {"CREATE UNIQUE INDEX idx_a ON t (a)", "(nkCreateIndex " + idxA + " ciUnique)"},
      {"CREATE INDEX ON t (a, b)", "(nkCreateIndex ciTarget=t ciColumns=[a b] ciKind=ikBTree)"},
      {"CREATE INDEX i t a", "(nkCreateIndex ciTarget=t ciName=i ciColumns=[a] ciKind=ikBTree)"},
      {"CREATE INDEX e ON docs (body) USING FullText",
       "(nkCreateIndex ciTarget=docs ciName=e ciColumns=[body] ciKind=ikFullText)"},
      {"CREATE INDEX e ON docs (body) USING fts",
       "(nkCreateIndex ciTarget=docs ciName=e ciColumns=[body] ciKind=ikFullText)"},
      {"CREATE INDEX e ON docs (v) USING hnsw",
       "(nkCreateIndex ciTarget=docs ciName=e ciColumns=[v] ciKind=ikHnsw)"},
      {"CREATE INDEX e ON docs (v) USING IVFPQ",
       "(nkCreateIndex ciTarget=docs ciName=e ciColumns=[v] ciKind=ikIvfPq)"},
      {"CREATE INDEX e ON docs (v) USING hash",
       "(nkCreateIndex ciTarget=docs ciName=e ciColumns=[v] ciKind=ikBTree)"},
      {"CREATE INDEX e ON docs (v) USING vector",
       "error: Expected tkIdent but got tkVector at line 1"},
      {"CREATE INDEX t (a)", "error: Expected tkIdent but got tkLParen at line 1"},
      {"CREATE INDEX IF NOT EXISTS i ON t (a)", "error: Expected tkIdent but got tkIf at line 1"},
      {"CREATE INDEX i ON t ()", "error: Expected tkIdent but got tkRParen at line 1"},
      {"CREATE INDEX i ON t (a,)", "error: Expected tkIdent but got tkRParen at line 1"},
      {"DROP INDEX idx", "(nkDropIndex diName=idx)"},
      {"DROP INDEX IF EXISTS idx", "(nkDropIndex diName=idx)"},
      {"DROP INDEX IF idx", "error: Expected tkExists but got tkIdent at line 1"},
      {"DROP INDEX idx ON t",
       "error: Unexpected token tkOn after end of statement at line 1, col 16"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;
}

TEST(ParserIndexViewTriggerTest, Views) {
  // OR REPLACE is accepted but leaves no mark, so both spellings must give this one tree.
  const std::string view =
      "(nkCreateView cvName=v cvQuery=(nkSelect selResult=[a] selFrom=(nkFrom fromTable=t)))";
  // The query after AS must begin with SELECT and may go on as a set operation; DELETE is refused
  // at its first word. IF EXISTS in DROP VIEW is read and not recorded, as with DROP INDEX.
  const TreeCase cases[] = {
      {"CREATE VIEW v AS SELECT a FROM t", view},
      {"CREATE OR REPLACE VIEW v AS SELECT a FROM t", view},
      {"CREATE VIEW v AS SELECT 1 UNION SELECT 2",
       "(nkCreateView cvName=v cvQuery=(nkSetOp setOpKind=soUnion setOpLeft=(nkSelect "
       "selResult=[1]) "
       "setOpRight=(nkSelect selResult=[2])))"},
      {"CREATE VIEW v SELECT 1", "error: Expected tkAs but got tkSelect at line 1"},
      {"CREATE OR VIEW v AS SELECT 1", "error: Expected tkIdent but got tkView at line 1"},
      {"CREATE VIEW v AS DELETE FROM t", "error: Expected tkSelect but got tkDelete at line 1"},
      {"DROP VIEW v", "(nkDropView dvName=v)"},
      {"DROP VIEW IF EXISTS v", "(nkDropView dvName=v)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;
}

TEST(ParserIndexViewTriggerTest, Triggers) {
  // Timing and event are stored in lower case, and INSTEAD needs OF after it. The action is
  // rebuilt from its tokens with a space between them, hence "VALUES ( 'x' )" from "VALUES ('x')".
  // The outer quotes around trigAction come from the printing and are not part of the stored text.
  // Nothing after AS is allowed and gives an empty action.
  const TreeCase cases[] = {
      {"CREATE TRIGGER trg BEFORE INSERT ON t AS INSERT INTO log VALUES ('x')",
       "(nkCreateTrigger trigName=trg trigTable=t trigTiming=before trigEvent=insert "
       "trigAction='INSERT INTO log VALUES ( 'x' )')"},
      {"CREATE TRIGGER trg INSTEAD OF DELETE ON t AS DELETE FROM u",
       "(nkCreateTrigger trigName=trg trigTable=t trigTiming=instead of trigEvent=delete "
       "trigAction='DELETE FROM u')"},
      // The action ends before the first ";"; the rest is the next statement.
      {"CREATE TRIGGER trg AFTER UPDATE ON t AS UPDATE s SET n = n + 1; SELECT 1",
       "(nkCreateTrigger trigName=trg trigTable=t trigTiming=after trigEvent=update "
       "trigAction='UPDATE s SET n = n + 1'); (nkSelect selResult=[1])"},
      {"CREATE TRIGGER trg AFTER UPDATE ON t AS",
       "(nkCreateTrigger trigName=trg trigTable=t trigTiming=after trigEvent=update "
       "trigAction='')"},
      {"CREATE TRIGGER trg ON t AS x",
       "error: Expected BEFORE, AFTER, or INSTEAD OF in TRIGGER definition"},
      {"CREATE TRIGGER trg AFTER SELECT ON t AS x",
       "error: Expected INSERT, UPDATE, or DELETE in TRIGGER definition"},
      {"CREATE TRIGGER trg INSTEAD DELETE ON t AS x",
       "error: Expected tkOf but got tkDelete at line 1"},
      {"CREATE TRIGGER trg AFTER INSERT ON t FOR EACH ROW x",
       "error: Expected tkAs but got tkFor at line 1"},
      {"CREATE TRIGGER trg AFTER INSERT t AS x", "error: Expected tkOn but got tkIdent at line 1"},
      {"DROP TRIGGER trg", "(nkDropTrigger trigDropName=trg)"},
      {"DROP TRIGGER IF EXISTS trg", "(nkDropTrigger trigDropName=trg)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;
}

// Leaves out positions, because the rebuilt text is spaced differently and its columns would not
// match, and drops the end marker. The kind is kept beside the value since a name in backquotes
// and a keyword can have the same spelling.
std::vector<std::pair<TokenKind, std::string>> kindsAndValues(const std::string& text) {
  std::vector<std::pair<TokenKind, std::string>> out;
  for (const Token& t : tokenize(text)) {
    if (t.kind != TokenKind::tkEof) out.emplace_back(t.kind, t.value);
  }
  return out;
}

// Lexing the stored action gives the same kinds and values, in order, as the
// tokens written after AS.
TEST(ParserIndexViewTriggerTest, ActionTextLexesBackToTheSameTokens) {
  const struct {
    std::string action;
    std::string text;
  } cases[] = {
      {"INSERT INTO `select` VALUES (\"it's\", 'a\\\\b')",
       "INSERT INTO `select` VALUES ( 'it\\'s' , 'a\\\\b' )"},
      {"SELECT `two words`, ``, `1st`, `Plain_9`, ñu, `vertices`, `TRUE` FROM t",
       "SELECT `two words` , `` , `1st` , Plain_9 , ñu , `vertices` , `TRUE` FROM t"},
      {"UPDATE t SET j = j->>'k', n = 007 + 1. WHERE x::int <-> ?|?? ?",
       "UPDATE t SET j = j ->> 'k' , n = 007 + 1. WHERE x :: int <-> ?| ?? ?"},
      {"select a=>b, c:=d, 'line\nbreak', \"q\\\"\" from t", ""},
      {"SELECT $x, !y, a <> b, 'tab\\there'", ""},
  };
  for (const auto& c : cases) {
    // An action here must not contain a semicolon outside quotes, since the first one would end
    // the trigger and the comparison below would see only part of it.
    NodePtr trig = parse("CREATE TRIGGER g AFTER INSERT ON t AS " + c.action)->stmts()[0];
    const std::string& text = trig->trigAction()->strVal();
    // An empty text means the row has no fixed spelling to match; its tokens are still compared.
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(kindsAndValues(text), kindsAndValues(c.action)) << c.action;
    EXPECT_EQ(trig->trigAction()->line, 0);
  }
}

}  // namespace
}  // namespace velmora
