// INSERT, UPDATE and DELETE: lenient keywords, rows, ON CONFLICT actions,
// SET lists, WHERE, RETURNING, and clauses the statements do not have.
#include <gtest/gtest.h>

#include <string>

#include "tree_printer.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

using testing::parseToTree;

// Pins the trees and errors of the three data-changing statements. Each table pairs a text with
// what parseToTree must give: the printed tree, in which unset fields are left out, or "error: "
// and the message. Many rows come in pairs of an accepted form and a near miss, which shows where
// the grammar is lenient and where it stops. The last test goes past the printed form and reads
// line and column from the nodes themselves.
struct TreeCase {
  std::string text;
  std::string tree;
};

TEST(ParserDmlTest, Insert) {
  // The row as the printer shows it, shared by two cases to show that INTO and upper case change
  // nothing in the tree.
  const std::string row1a = "insValues=[(nkArrayLit arrayElems=[1 'a'])]";
  // VALUES may be left out, which gives an insert without rows, but once the word is there a value
  // has to follow. The field list is read as expressions, so "(a + 1)" passes the parser as an
  // addition. The errors at the end of the text point one past its last character: "INSERT INTO t
  // VALUES" has 20 characters and fails at column 21.
  const TreeCase cases[] = {
      {"INSERT INTO t VALUES (1, 'a')", "(nkInsert insTarget=t " + row1a + ")"},
      {"insert t values (1, 'a')", "(nkInsert insTarget=t " + row1a + ")"},
      {"INSERT INTO t (a, b) VALUES (1, 2), (3, 4) RETURNING a",
       "(nkInsert insTarget=t insFields=[a b] insValues=[(nkArrayLit arrayElems=[1 2]) "
       "(nkArrayLit arrayElems=[3 4])] insReturning=[a])"},
      // Without parentheses each value is a row of its own.
      {"INSERT INTO t VALUES 1, 2",
       "(nkInsert insTarget=t insValues=[(nkArrayLit arrayElems=[1]) (nkArrayLit "
       "arrayElems=[2])])"},
      {"INSERT INTO t (a + 1) VALUES (-1)",
       "(nkInsert insTarget=t insFields=[(+ a 1)] insValues=[(nkArrayLit arrayElems=[(- 1)])])"},
      {"INSERT INTO t", "(nkInsert insTarget=t)"},
      {"INSERT INTO t VALUES", "error: Unexpected token tkEof at line 1, col 21"},
      {"INSERT INTO VALUES (1)", "error: Expected tkIdent but got tkValues at line 1"},
      {"INSERT INTO t (a VALUES (1)", "error: Expected tkRParen but got tkValues at line 1"},
      {"INSERT INTO t VALUES (1, 2", "error: Expected tkRParen but got tkEof at line 1"},
      {"INSERT INTO t VALUES (1) RETURNING", "error: Unexpected token tkEof at line 1, col 35"},
      // There is no INSERT ... SELECT; the SELECT is not silently split off.
      {"INSERT INTO t (a) SELECT a FROM u",
       "error: Unexpected token tkSelect after end of statement at line 1, col 19"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;
}

// A long VALUES list of literals only keeps its values without a node
// each; a short one, or one with any other value, has its rows as nodes.
// Both read the same values and give the same errors.
TEST(ParserDmlTest, LongListsOfLiterals) {
  // Repeats a row as SQL, separated by commas: rowsOf("(1)", 3) gives "(1), (1), (1)".
  auto rowsOf = [](const std::string& row, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? ", " : "") + row;
    return out;
  };
  // The counterpart for the expected side, where the printer separates list items by blanks.
  auto printed = [](const std::string& row, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " " : "") + row;
    return out;
  };
  // One value of each literal sort that the compact form takes: integer, float, string, both
  // booleans and NULL.
  const std::string kinds = "(7, 2.5, 'x', true, NULL, false)";
  const std::string kindsTree = "(7 2.5 'x' true NULL false)";
  // The form changes between 7 and 8 rows: 7 give insValues with a node per row, 8 give
  // insLiteralRows. A "?", a negated number or a row without parentheses turns the whole list back
  // into nodes, and the rows already read must reappear in order. "(-1)" does not count as a
  // literal because it is a minus applied to 1. In the last case the second "(" is read as a value
  // of the first row, and the comma after its 1 stands where ")" is wanted.
  const TreeCase cases[] = {
      {"INSERT INTO t VALUES " + rowsOf(kinds, 8),
       "(nkInsert insTarget=t insLiteralRows=[" + printed(kindsTree, 8) + "])"},
      {"INSERT INTO t (a) VALUES " + rowsOf("(1)", 7),
       "(nkInsert insTarget=t insFields=[a] insValues=[" +
           printed("(nkArrayLit arrayElems=[1])", 7) + "])"},
      {"INSERT INTO t VALUES " + rowsOf("(1)", 7) + ", (-1)",
       "(nkInsert insTarget=t insValues=[" + printed("(nkArrayLit arrayElems=[1])", 7) +
           " (nkArrayLit arrayElems=[(- 1)])])"},
      {"INSERT INTO t VALUES " + rowsOf("(1)", 8) + " RETURNING a",
       "(nkInsert insTarget=t insReturning=[a] insLiteralRows=[" + printed("(1)", 8) + "])"},
      {"INSERT INTO t VALUES " + rowsOf("(1)", 8) + ", (?)",
       "(nkInsert insTarget=t insValues=[" + printed("(nkArrayLit arrayElems=[1])", 8) +
           " (nkArrayLit arrayElems=[?])])"},
      {"INSERT INTO t VALUES " + rowsOf("(1)", 8) + ", 2",
       "(nkInsert insTarget=t insValues=[" + printed("(nkArrayLit arrayElems=[1])", 8) +
           " (nkArrayLit arrayElems=[2])])"},
      {"INSERT INTO t VALUES " + rowsOf("(99999999999999999999)", 8),
       "error: Parsed integer outside of valid range"},
      {"INSERT INTO t VALUES " + rowsOf("(1)", 8) + ",",
       "error: Unexpected token tkEof at line 1, col 61"},
      {"INSERT INTO t VALUES " + rowsOf("(1, 2", 8),
       "error: Expected tkRParen but got tkComma at line 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;
}

// The conflict clause is read to its end: an optional target, then DO
// NOTHING or DO UPDATE SET assignments.
TEST(ParserDmlTest, InsertOnConflict) {
  // The beginning shared by the accepted cases. It ends in a blank and leaves the parenthesis
  // open, so each case adds its own fields and closes it.
  const std::string head = "(nkInsert insTarget=t insValues=[(nkArrayLit arrayElems=[1])] ";
  // The printed order is that of the fields, not of the text: RETURNING stands last in the SQL but
  // appears before the conflict fields. CONFLICT, DO and NOTHING have no token kinds of their own
  // and arrive as identifiers, which is why their case must not matter and why a column can be
  // called "do". There the next word decides: "do DO NOTHING" has a target, "DO NOTHING" has none,
  // and "DO SKIP" is an error at SKIP.
  const TreeCase cases[] = {
      {"INSERT INTO t VALUES (1) ON CONFLICT DO NOTHING", head + "insConflictAction=NOTHING)"},
      {"INSERT INTO t VALUES (1) on conflict do nothing", head + "insConflictAction=NOTHING)"},
      {"INSERT INTO t VALUES (1) ON CONFLICT (id) DO NOTHING",
       head + "insConflict=id insConflictAction=NOTHING)"},
      {"INSERT INTO t VALUES (1) ON CONFLICT (id) DO UPDATE SET b = 2, c 3 RETURNING id",
       head + "insReturning=[id] insConflict=id insConflictAction=UPDATE "
              "insConflictSet=[(:= b 2) (:= c 3)])"},
      {"INSERT INTO t VALUES (1) ON CONFLICT DO UPDATE SET n = n + 1",
       head + "insConflictAction=UPDATE insConflictSet=[(:= n (+ n 1))])"},
      // A target column named "do" still works.
      {"INSERT INTO t VALUES (1) ON CONFLICT do DO NOTHING",
       head + "insConflict=do insConflictAction=NOTHING)"},
      {"INSERT INTO t VALUES (1) ON CONFLICT (id)",
       "error: Unexpected token tkEof at line 1, col 42"},
      {"INSERT INTO t VALUES (1) ON CONFLICT (id) DO",
       "error: Unexpected token tkEof at line 1, col 45"},
      {"INSERT INTO t VALUES (1) ON CONFLICT DO SKIP",
       "error: Unexpected token tkIdent at line 1, col 41"},
      {"INSERT INTO t VALUES (1) ON CONFLICT (id) DO SKIP",
       "error: Unexpected token tkIdent at line 1, col 46"},
      {"INSERT INTO t VALUES (1) ON CONFLICT DO UPDATE b = 1",
       "error: Expected tkSet but got tkIdent at line 1"},
      {"INSERT INTO t VALUES (1) ON CONFLICT DO UPDATE SET b = 1 WHERE b > 0",
       "error: Unexpected token tkWhere after end of statement at line 1, col 58"},
      // ON without CONFLICT is consumed; what follows it is not dropped.
      {"INSERT INTO t VALUES (1) ON x",
       "error: Unexpected token tkIdent after end of statement at line 1, col 29"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;
}

TEST(ParserDmlTest, UpdateAndDelete) {
  // The sign in an assignment may be "=", "==" or missing, and the tree shows ":=" for each form,
  // so later stages see one shape. FROM after DELETE and SET after UPDATE may be missing too. What
  // cannot be left out is a name as target and an expression after WHERE, RETURNING or the sign.
  const TreeCase cases[] = {
      {"UPDATE t SET a = 1, b = 2", "(nkUpdate updTarget=t updSet=[(:= a 1) (:= b 2)])"},
      {"UPDATE t SET a 1, b == 2", "(nkUpdate updTarget=t updSet=[(:= a 1) (:= b 2)])"},
      {"UPDATE t WHERE id = 1", "(nkUpdate updTarget=t updWhere=(nkWhere whereExpr=(= id 1)))"},
      {"UPDATE t SET a = 1 WHERE id = 2 RETURNING a, b",
       "(nkUpdate updTarget=t updSet=[(:= a 1)] updWhere=(nkWhere whereExpr=(= id 2)) "
       "updReturning=[a b])"},
      {"UPDATE t SET = 1", "error: Expected tkIdent but got tkEq at line 1"},
      {"UPDATE t SET a =", "error: Unexpected token tkEof at line 1, col 17"},
      {"UPDATE SET a = 1", "error: Expected tkIdent but got tkSet at line 1"},
      {"DELETE t WHERE id = 1", "(nkDelete delTarget=t delWhere=(nkWhere whereExpr=(= id 1)))"},
      {"DELETE FROM t WHERE id = 1",
       "(nkDelete delTarget=t delWhere=(nkWhere whereExpr=(= id 1)))"},
      {"DELETE FROM t", "(nkDelete delTarget=t)"},
      {"DELETE FROM t RETURNING *", "(nkDelete delTarget=t delReturning=[*])"},
      {"DELETE FROM t RETURNING", "error: Unexpected token tkEof at line 1, col 24"},
      {"DELETE FROM t WHERE", "error: Unexpected token tkEof at line 1, col 20"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;
}

// Clauses these statements do not have, or clauses out of order, are errors
// instead of statements that silently lose their WHERE, LIMIT or target.
TEST(ParserDmlTest, UnknownClausesAreErrors) {
  // The accepted order is SET, WHERE, RETURNING, so a WHERE after RETURNING counts as text after
  // the end of the statement. The column is that of the first word that does not fit: in "DELETE
  // FROM t LIMIT 1" it is LIMIT at 15. The last row is the counterpart, where a ";" properly
  // starts a second statement.
  const TreeCase cases[] = {
      {"UPDATE t x SET a = 1",
       "error: Unexpected token tkIdent after end of statement at line 1, col 10"},
      {"UPDATE t SET a = 1 FROM u WHERE u.id = t.id",
       "error: Unexpected token tkFrom after end of statement at line 1, col 20"},
      {"UPDATE t RETURNING a WHERE id = 1",
       "error: Unexpected token tkWhere after end of statement at line 1, col 22"},
      {"DELETE FROM t x WHERE id = 1",
       "error: Unexpected token tkIdent after end of statement at line 1, col 15"},
      {"DELETE FROM t LIMIT 1",
       "error: Unexpected token tkLimit after end of statement at line 1, col 15"},
      {"DELETE FROM t RETURNING id WHERE id = 1",
       "error: Unexpected token tkWhere after end of statement at line 1, col 28"},
      {"DELETE FROM t; DELETE FROM u", "(nkDelete delTarget=t); (nkDelete delTarget=u)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;
}

// Statement nodes carry their keyword's position; made-up nodes carry 0.
TEST(ParserDmlTest, Positions) {
  // The leading line break and two blanks make line and column differ from 1, so a position that
  // was never set or was left at the start would show.
  NodePtr ins = parse("\n  INSERT INTO t VALUES (1)")->stmts()[0];
  EXPECT_EQ(ins->line, 2);
  EXPECT_EQ(ins->col, 3);
  // The row node has no token of its own, while the value inside it does. An error message about a
  // row therefore has to take its position from the values.
  EXPECT_EQ(ins->insValues()[0]->line, 0);
  EXPECT_EQ(ins->insValues()[0]->arrayElems()[0]->line, 2);

  // The UPDATE is the second statement, so this also shows that lines are counted from the start
  // of the whole text and not from the statement.
  NodePtr upd = parse("SELECT 1;\nUPDATE t SET a = 1 WHERE b")->stmts()[1];
  EXPECT_EQ(upd->line, 2);
  EXPECT_EQ(upd->col, 1);
  // A reference into the vector of upd; it stays valid because upd is alive and its list is not
  // changed.
  const NodePtr& assign = upd->updSet()[0];
  EXPECT_EQ(assign->line, 0);
  // The column name on the left of an assignment is also built without a position, although it was
  // written in the text.
  EXPECT_EQ(assign->binLeft()->line, 0);
  EXPECT_EQ(upd->updWhere()->line, 0);
  // The condition keeps the position of its own token: in "UPDATE t SET a = 1 WHERE b" the b is
  // the 26th character.
  EXPECT_EQ(upd->updWhere()->whereExpr()->col, 26);
}

}  // namespace
}  // namespace velmora
