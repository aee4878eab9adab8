// Graph, database, type and setting statements.
#include <gtest/gtest.h>

#include <string>

#include "tree_printer.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

using testing::parseToTree;

// Checks the parser on graph, database, type and SET statements by comparing text with text. A row
// holds one statement and the exact string parseToTree must give for it, which is either the
// printed tree or a message after "error: ", so a single loop serves good and bad input. An
// optional clause such as IF NOT EXISTS shows up as a bare flag name when written and leaves
// nothing in the tree otherwise.
struct TreeCase {
  std::string text;
  std::string tree;
};

// IF NOT EXISTS goes with CREATE and IF EXISTS with DROP; a mixed form fails at the first word
// that does not fit, so CREATE DATABASE IF EXISTS stops at tkExists where tkNot is due. The word
// default is a token of its own and can name a database in USE only inside backquotes.
TEST(ParserGraphDbTest, GraphsAndDatabases) {
  const TreeCase cases[] = {
      {"CREATE GRAPH social", "(nkCreateGraph cgName=social)"},
      {"CREATE GRAPH IF NOT EXISTS social", "(nkCreateGraph cgName=social cgIfNotExists)"},
      {"DROP GRAPH social", "(nkDropGraph dgName=social)"},
      {"DROP GRAPH IF EXISTS social", "(nkDropGraph dgName=social dgIfExists)"},
      {"CREATE DATABASE IF NOT EXISTS shop", "(nkCreateDatabase cdDbName=shop cdIfNotExists)"},
      {"DROP DATABASE IF EXISTS shop", "(nkDropDatabase ddDbName=shop ddIfExists)"},
      {"DROP DATABASE shop", "(nkDropDatabase ddDbName=shop)"},
      {"CREATE DATABASE IF EXISTS shop", "error: Expected tkNot but got tkExists at line 1"},
      {"DROP GRAPH IF NOT EXISTS g", "error: Expected tkExists but got tkNot at line 1"},
      {"CREATE DATABASE default", "error: Expected tkIdent but got tkDefault at line 1"},
      {"CREATE GRAPH", "error: Expected tkIdent but got tkEof at line 1"},
      {"USE shop", "(nkUseDatabase udDbName=shop)"},
      {"USE `default`", "(nkUseDatabase udDbName=default)"},
      {"USE DATABASE shop", "error: Expected tkIdent but got tkDatabase at line 1"},
      {"USE default", "error: Expected tkIdent but got tkDefault at line 1"},
      {"SHOW DATABASES", "(nkShowDatabases)"},
  };
  // EXPECT_EQ does not end the test, so one run reports each failing row, and the streamed
  // statement tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;

  NodePtr show = parse("\n   SHOW DATABASES")->stmts()[0];
  EXPECT_EQ(show->line, 2);
  EXPECT_EQ(show->col, 4);
}

TEST(ParserGraphDbTest, Types) {
  // A member with => goes to ctLinks and one without it to ctProperties, whatever their order in
  // the source. Commas, semicolons or nothing at all may stand between members, so "a b" is two
  // untyped properties, but a comma must be followed by another name. REQUIRED has to come before
  // MULTI. An empty body prints the same tree as no body.
  const TreeCase cases[] = {
      {"CREATE TYPE Person { REQUIRED name: str, age: int64; MULTI friends => Person }",
       "(nkCreateType ctName=Person ctProperties=[(nkPropertyDef propName=name propType=str "
       "propRequired) (nkPropertyDef propName=age propType=int64)] ctLinks=[(nkLinkDef "
       "linkName=friends linkTarget=Person linkMulti)])"},
      {"CREATE TYPE Doc { REQUIRED MULTI owners => Person, MULTI tags: str }",
       "(nkCreateType ctName=Doc ctProperties=[(nkPropertyDef propName=tags propType=str)] "
       "ctLinks=[(nkLinkDef linkName=owners linkTarget=Person linkMulti linkRequired)])"},
      {"CREATE TYPE Person", "(nkCreateType ctName=Person)"},
      {"CREATE TYPE Person { }", "(nkCreateType ctName=Person)"},
      {"CREATE TYPE Person { a b }",
       "(nkCreateType ctName=Person ctProperties=[(nkPropertyDef propName=a) (nkPropertyDef "
       "propName=b)])"},
      // The word after the name is dropped; the base name is not read.
      {"CREATE TYPE Person EXTENDING Base { name: str }",
       "error: Unexpected token tkIdent after end of statement at line 1, col 30"},
      {"CREATE TYPE Person { MULTI REQUIRED x }",
       "error: Expected tkIdent but got tkRequired at line 1"},
      {"CREATE TYPE Person { a: str, }", "error: Expected tkIdent but got tkRbrace at line 1"},
      {"CREATE TYPE Person { friend -> Person }",
       "error: Expected tkIdent but got tkArrowR at line 1"},
      {"CREATE TYPE Person { a: str", "error: Expected tkRbrace but got tkEof at line 1"},
      {"CREATE FOO", "error: Expected tkType but got tkIdent at line 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;
}

TEST(ParserGraphDbTest, Settings) {
  const std::string path = "(nkSetVar svName=search_path svValue=public)";
  // The value is a single token kept as text, which is why 1.50 does not become 1.5. A minus sign
  // is no value, so -1 is refused, and the message repeats the whole dotted name. With a second
  // value, as in "SET n = 1 2", the statement ends after 1 and the 2 in column 11 is reported as
  // left over.
  const TreeCase cases[] = {
      {"SET search_path = public", path},
      {"SET search_path TO public", path},
      {"SET search_path public", path},
      {"SET a.b.c = 'x y'", "(nkSetVar svName=a.b.c svValue=x y)"},
      {"SET n = 1.50", "(nkSetVar svName=n svValue=1.50)"},
      {"SET n == 7", "(nkSetVar svName=n svValue=7)"},
      {"SET flag = true", "error: Expected value after SET flag"},
      {"SET a.b = -1", "error: Expected value after SET a.b"},
      {"SET n =", "error: Expected value after SET n"},
      {"SET = 1", "error: Expected tkIdent but got tkEq at line 1"},
      {"SET a. = 1", "error: Expected tkIdent but got tkEq at line 1"},
      {"SET n = 1 2", "error: Unexpected token tkIntLit after end of statement at line 1, col 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;
}

}  // namespace
}  // namespace velmora
