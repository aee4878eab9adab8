// Users, row-level-security policies and table privileges.
#include <gtest/gtest.h>

#include <string>

#include "tree_printer.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

using testing::parseToTree;

// One row: the statement and the exact result of parseToTree, be it a printed tree or an "error: "
// text.
struct TreeCase {
  std::string text;
  std::string tree;
};

// A password written anywhere among the options is kept, never dropped.
TEST(ParserUserPolicyTest, Users) {
  // WITH is optional, and the options may come in any order and repeat. The last of SUPERUSER and
  // NOSUPERUSER decides: "NOSUPERUSER SUPERUSER" sets the flag, the reverse order leaves it unset
  // and so unprinted. The password must be a string literal, in single or double quotes; a bare
  // word such as bob is refused. DROP USER IF EXISTS gives the same tree as DROP USER, so the tree
  // does not record the clause.
  const TreeCase cases[] = {
      {"CREATE USER alice", "(nkCreateUser cuName=alice)"},
      {"CREATE USER alice WITH SUPERUSER", "(nkCreateUser cuName=alice cuSuperuser)"},
      {"CREATE USER alice WITH PASSWORD 's3cret' NOSUPERUSER SUPERUSER",
       "(nkCreateUser cuName=alice cuPassword=s3cret cuSuperuser)"},
      {"CREATE USER alice WITH password \"p w\" superuser NoSuperUser",
       "(nkCreateUser cuName=alice cuPassword=p w)"},
      {"CREATE USER alice PASSWORD 'p'", "(nkCreateUser cuName=alice cuPassword=p)"},
      {"CREATE USER alice WITH SUPERUSER PASSWORD 'p'",
       "(nkCreateUser cuName=alice cuPassword=p cuSuperuser)"},
      {"CREATE USER alice WITH PASSWORD bob",
       "error: Expected tkStringLit but got tkIdent at line 1"},
      {"CREATE USER alice PASSWORD", "error: Expected tkStringLit but got tkEof at line 1"},
      {"CREATE USER alice WITH ADMIN",
       "error: Unexpected token tkIdent after end of statement at line 1, col 24"},
      {"CREATE USER WITH PASSWORD 'p'", "error: Expected tkIdent but got tkWith at line 1"},
      {"DROP USER alice", "(nkDropUser duName=alice)"},
      {"DROP USER IF EXISTS alice", "(nkDropUser duName=alice)"},
      {"DROP USER IF alice", "error: Expected tkExists but got tkIdent at line 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;
}

// Checks the optional parts of CREATE POLICY: the command after FOR, the USING condition and the
// WITH CHECK condition. Each may be missing, and without FOR the command is ALL.
TEST(ParserUserPolicyTest, Policies) {
  // Deliberately left open after the equals sign: each row appends the command, any conditions and
  // the closing parenthesis.
  const std::string head = "(nkCreatePolicy cpName=p cpTable=t cpCommand=";
  // The tree prints cpUsing before cpWithCheck whichever was written first, because the printer
  // follows the field order of the node. Parentheses around a condition are not required, so
  // "USING b > 0 AND c" takes the whole AND. A second USING is not merged with the first: it is
  // left over at column 36 and ends in an error. For a missing condition the error points one past
  // the text, column 27 after 26 characters.
  const TreeCase cases[] = {
      {"CREATE POLICY p ON t", head + "ALL)"},
      {"CREATE POLICY p ON t FOR ALL USING (owner = CURRENT_USER)",
       head + "ALL cpUsing=(= owner (nkCurrentUser)))"},
      {"CREATE POLICY p ON t FOR select", head + "SELECT)"},
      {"CREATE POLICY p ON t FOR truncate", head + "TRUNCATE)"},
      {"CREATE POLICY p ON t FOR INSERT WITH CHECK (amount > 0)",
       head + "INSERT cpWithCheck=(> amount 0))"},
      {"CREATE POLICY p ON t FOR UPDATE USING (b > 0) WITH CHECK (a > 0)",
       head + "UPDATE cpUsing=(> b 0) cpWithCheck=(> a 0))"},
      // Either order keeps both conditions.
      {"CREATE POLICY p ON t WITH CHECK (a > 0) USING (b > 0)",
       head + "ALL cpUsing=(> b 0) cpWithCheck=(> a 0))"},
      {"CREATE POLICY p ON t USING b > 0 AND c", head + "ALL cpUsing=(AND (> b 0) c))"},
      {"CREATE POLICY p ON t USING (b > 0) USING (a > 0)",
       "error: Unexpected token tkUsing after end of statement at line 1, col 36"},
      {"CREATE POLICY p ON t FOR 1",
       "error: Expected ALL, SELECT, INSERT, UPDATE, or DELETE in POLICY definition"},
      {"CREATE POLICY p ON t WITH (a > 0)", "error: Expected tkCheck but got tkLParen at line 1"},
      {"CREATE POLICY p ON t USING", "error: Unexpected token tkEof at line 1, col 27"},
      {"CREATE POLICY p t", "error: Expected tkOn but got tkIdent at line 1"},
      {"DROP POLICY p ON t", "(nkDropPolicy dpName=p dpTable=t)"},
      {"DROP POLICY IF EXISTS p ON t", "(nkDropPolicy dpName=p dpTable=t)"},
      {"DROP POLICY p", "error: Expected tkOn but got tkEof at line 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;
}

// One statement names one privilege, one table and one grantee, so a list after SELECT fails at
// its comma. The privilege is stored in upper case. ALL is refused in both statements, with a
// message that carries no position. GRANT requires TO and REVOKE requires FROM; swapping them is
// an error.
TEST(ParserUserPolicyTest, GrantAndRevoke) {
  const TreeCase cases[] = {
      {"GRANT select ON orders TO bob",
       "(nkGrant grPrivilege=SELECT grTable=orders grGrantee=bob)"},
      {"GRANT usage ON orders TO bob", "(nkGrant grPrivilege=USAGE grTable=orders grGrantee=bob)"},
      {"REVOKE delete ON orders FROM bob",
       "(nkRevoke rvPrivilege=DELETE rvTable=orders rvGrantee=bob)"},
      {"GRANT ALL ON orders TO bob", "error: Expected privilege in GRANT"},
      {"REVOKE ALL ON orders FROM bob", "error: Expected privilege in REVOKE"},
      {"GRANT SELECT, INSERT ON orders TO bob", "error: Expected tkOn but got tkComma at line 1"},
      {"GRANT SELECT ON TABLE orders TO bob", "error: Expected tkIdent but got tkTable at line 1"},
      {"REVOKE DELETE ON orders TO bob", "error: Expected tkFrom but got tkTo at line 1"},
      {"GRANT INSERT ON orders FROM bob", "error: Expected tkTo but got tkFrom at line 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;

  // The tree shows no positions, so the second statement is checked directly: the single space
  // after the line break puts GRANT at column 2.
  NodePtr g = parse("SELECT 1;\n GRANT update ON t TO u")->stmts()[1];
  EXPECT_EQ(g->line, 2);
  EXPECT_EQ(g->col, 2);
}

}  // namespace
}  // namespace velmora
