// CREATE, ALTER and DROP TABLE: column types, column and table constraints,
// referential actions, DEFAULT before NOT NULL, IF [NOT] EXISTS and the
// row-level-security switches.
#include <gtest/gtest.h>

#include <string>

#include "tree_printer.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

using testing::parseToTree;

// One row of a parser table: a statement and the exact string parseToTree must return for it. That
// string is either the printed tree or "error: " followed by the message, and it is compared as a
// whole, so spacing and field order count too.
struct TreeCase {
  std::string text;
  // The printer leaves out a field that is false, zero, empty or null, so what is absent here is
  // checked as well. "(nkColumnDef cdName=a)" states that the column has no type, no constraints
  // and no auto-increment flag.
  std::string tree;
};

// The column list of CREATE TABLE t (...) as printed.
std::string columns(const std::string& body) {
  // Fits only a table named t without table constraints or IF NOT EXISTS. The body must not be
  // empty: the printer drops an empty crtColumns, while this would still write "crtColumns=[]".
  // That is why the row for CREATE TABLE t () spells out its tree.
  return "(nkCreateTable crtName=t crtColumns=[" + body + "])";
}

// Pins how a column definition is read. Type names come out in upper case, non-ASCII letters
// included, while column names keep their spelling. A bare serial becomes INTEGER and BIGSERIAL
// becomes BIGINT, both with cdAutoIncrement set, but SERIAL(4) stays a plain type with a length
// and without the flag. A constraint written after a column names that column in cstColumns.
TEST(ParserTableTest, ColumnsAndTypes) {
  // The comma between columns is optional: "a INT b TEXT" gives two columns, and a comma before
  // the first column is skipped. After a column, though, a comma demands another name, so "(a
  // INT,)" fails on the closing parenthesis. A type takes at most one integer in parentheses:
  // DECIMAL(10, 2) stops at the inner comma and DECIMAL(x) at the x. TIMESTAMP has a token of its
  // own and is therefore not accepted where a type name is read as an identifier.
  const TreeCase cases[] = {
      {"CREATE TABLE users (id serial PRIMARY KEY, name varchar(50) NOT NULL UNIQUE, score INT "
       "DEFAULT 0)",
       "(nkCreateTable crtName=users crtColumns=["
       "(nkColumnDef cdName=id cdType=INTEGER cdConstraints=[(nkConstraintDef cstType=pkey "
       "cstColumns=[id])] "
       "cdAutoIncrement) "
       "(nkColumnDef cdName=name cdType=VARCHAR(50) cdConstraints=[(nkConstraintDef "
       "cstType=notnull "
       "cstColumns=[name]) (nkConstraintDef cstType=unique cstColumns=[name])]) "
       "(nkColumnDef cdName=score cdType=INT cdConstraints=[(nkConstraintDef cstType=default "
       "cstColumns=[score] cstDefault=0)])])"},
      {"CREATE TABLE t (big BIGSERIAL, n INT AUTO_INCREMENT, s SERIAL(4))",
       columns("(nkColumnDef cdName=big cdType=BIGINT cdAutoIncrement) "
               "(nkColumnDef cdName=n cdType=INT cdAutoIncrement) (nkColumnDef cdName=s "
               "cdType=SERIAL(4))")},
      {"CREATE TABLE t (emb VECTOR(384), e vector, a, b)",
       columns("(nkColumnDef cdName=emb cdType=VECTOR(384)) (nkColumnDef cdName=e cdType=VECTOR) "
               "(nkColumnDef cdName=a) (nkColumnDef cdName=b)")},
      {"CREATE TABLE t (a ñandú, `Col 1` text)",
       columns("(nkColumnDef cdName=a cdType=ÑANDÚ) (nkColumnDef cdName=Col 1 cdType=TEXT)")},
      // A type is one word: the second word is a further column.
      {"CREATE TABLE t (x DOUBLE PRECISION)",
       columns("(nkColumnDef cdName=x cdType=DOUBLE) (nkColumnDef cdName=PRECISION)")},
      {"CREATE TABLE t (a INT b TEXT)",
       columns("(nkColumnDef cdName=a cdType=INT) (nkColumnDef cdName=b cdType=TEXT)")},
      {"CREATE TABLE t (, a INT)", columns("(nkColumnDef cdName=a cdType=INT)")},
      {"CREATE TABLE t ()", "(nkCreateTable crtName=t)"},
      {"CREATE TABLE t (a NULL CHECK (a > 0))",
       columns("(nkColumnDef cdName=a cdConstraints=[(nkConstraintDef cstType=null cstColumns=[a]) "
               "(nkConstraintDef cstType=check cstColumns=[a] cstCheck=(> a 0))])")},
      {"CREATE TABLE t (ts TIMESTAMP)", "error: Expected tkIdent but got tkTimestamp at line 1"},
      {"CREATE TABLE t (p DECIMAL(10, 2))", "error: Expected tkRParen but got tkComma at line 1"},
      {"CREATE TABLE t (p DECIMAL(x))", "error: Expected tkIntLit but got tkIdent at line 1"},
      {"CREATE TABLE t (a INT,)", "error: Expected tkIdent but got tkRParen at line 1"},
      {"CREATE TABLE t (a INT", "error: Expected tkRParen but got tkEof at line 1"},
      {"CREATE TABLE t (a INT NOT DEFAULT 1)",
       "error: Expected tkNull but got tkDefault at line 1"},
      {"CREATE TABLE t (a INT PRIMARY)", "error: Expected tkKey but got tkRParen at line 1"},
      {"CREATE TABLE t (a INT CHECK a > 0)", "error: Expected tkLParen but got tkIdent at line 1"},
      {"CREATE TABLE t a INT", "error: Expected tkLParen but got tkIdent at line 1"},
      // CONSTRAINT is a column named CONSTRAINT of type PK with a primary key.
      {"CREATE TABLE t (CONSTRAINT pk PRIMARY KEY (id))",
       "error: Expected tkIdent but got tkLParen at line 1"},
      {"CREATE TABLE t (a INT) x",
       "error: Unexpected token tkIdent after end of statement at line 1, col 24"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed text tells which
  // statement failed.
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;
}

// DEFAULT <expr> NOT NULL: NOT directly followed by NULL ends the default.
TEST(ParserTableTest, DefaultBeforeNotNull) {
  // After an operand, NOT may continue the expression, as in "1 NOT IN (2)", or begin the next
  // column constraint. In "DEFAULT NOT TRUE NOT NULL UNIQUE" the first NOT is a prefix operator
  // and belongs to the default, the second one ends it, and UNIQUE is still read as a third
  // constraint. "DEFAULT NOT NULL" leaves no expression at all before the NOT NULL, so it fails at
  // the NOT in column 35.
  const TreeCase cases[] = {
      {"CREATE TABLE t (score INT DEFAULT 0 NOT NULL)",
       columns(
           "(nkColumnDef cdName=score cdType=INT cdConstraints=[(nkConstraintDef cstType=default "
           "cstColumns=[score] cstDefault=0) (nkConstraintDef cstType=notnull "
           "cstColumns=[score])])")},
      {"CREATE TABLE t (f BOOL DEFAULT NOT TRUE NOT NULL UNIQUE)",
       columns(
           "(nkColumnDef cdName=f cdType=BOOL cdConstraints=[(nkConstraintDef cstType=default "
           "cstColumns=[f] cstDefault=(NOT true)) (nkConstraintDef cstType=notnull cstColumns=[f]) "
           "(nkConstraintDef cstType=unique cstColumns=[f])])")},
      // Other uses of NOT stay in the expression.
      {"CREATE TABLE t (b INT DEFAULT 1 NOT IN (2))",
       columns("(nkColumnDef cdName=b cdType=INT cdConstraints=[(nkConstraintDef cstType=default "
               "cstColumns=[b] cstDefault=(nkInExpr inLeft=1 inRight=(nkArrayLit arrayElems=[2]) "
               "inNegated))])")},
      {"CREATE TABLE t (b INT DEFAULT (NULL IS NOT NULL) NOT NULL)",
       columns("(nkColumnDef cdName=b cdType=INT cdConstraints=[(nkConstraintDef cstType=default "
               "cstColumns=[b] cstDefault=(nkIsExpr isExpr=NULL isNegated)) "
               "(nkConstraintDef cstType=notnull cstColumns=[b])])")},
      {"CREATE TABLE t (score INT DEFAULT NOT NULL)",
       "error: Unexpected token tkNot at line 1, col 35"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;
}

// The same foreign key is stored in two places: a table-level one goes into crtConstraints, one
// written after a column goes into that column's cdConstraints. The column form fills cstColumns
// with its own column. The table form takes the parenthesized list and leaves cstColumns empty
// when there is none.
TEST(ParserTableTest, TableConstraintsAndForeignKeys) {
  // The column in the table-level cases carries no constraint, so a foreign key that was attached
  // to the column by mistake would show up in the tree.
  const std::string pidCol = "(nkColumnDef cdName=pid cdType=INT)";
  // Expected tree for a key written as a table constraint of c. The lambda captures pidCol by
  // reference, which holds because it is called only while the case table below is being built.
  auto tableFk = [&](const std::string& fk) {
    return "(nkCreateTable crtName=c crtColumns=[" + pidCol + "] crtConstraints=[" + fk + "])";
  };
  // Expected tree for a key written directly after the column. The constraint text sits inside the
  // nkColumnDef, and crtConstraints stays empty and therefore unprinted.
  auto columnFk = [](const std::string& fk) {
    return "(nkCreateTable crtName=c crtColumns=[(nkColumnDef cdName=pid cdType=INT "
           "cdConstraints=[" +
           fk + "])])";
  };
  // PRIMARY KEY and UNIQUE may stand without a column list, and a table-level CHECK names no
  // columns, unlike the CHECK of a column. After ON DELETE or ON UPDATE the stored action is
  // CASCADE, RESTRICT or SET NULL. NO ACTION stores nothing, so its tree has no cstOnDelete or
  // cstOnUpdate. SET must be followed by NULL, which rules out SET DEFAULT. A lone NO is reported
  // at the word NO itself, column 58, and not at the parenthesis after it.
  const TreeCase cases[] = {
      {"CREATE TABLE t (a INT, PRIMARY KEY (a), UNIQUE (a, b), CHECK (a > 0))",
       "(nkCreateTable crtName=t crtColumns=[(nkColumnDef cdName=a cdType=INT)] crtConstraints=["
       "(nkConstraintDef cstType=pkey cstColumns=[a]) (nkConstraintDef cstType=unique "
       "cstColumns=[a b]) "
       "(nkConstraintDef cstType=check cstCheck=(> a 0))])"},
      {"CREATE TABLE t (PRIMARY KEY, UNIQUE)",
       "(nkCreateTable crtName=t crtConstraints=[(nkConstraintDef cstType=pkey) "
       "(nkConstraintDef cstType=unique)])"},
      {"CREATE TABLE c (pid INT, FOREIGN KEY (pid) REFERENCES parent (id) ON DELETE CASCADE)",
       tableFk(
           "(nkConstraintDef cstType=fkey cstColumns=[pid] cstRefTable=parent cstRefColumns=[id] "
           "cstOnDelete=CASCADE)")},
      {"CREATE TABLE c (pid INT, FOREIGN KEY REFERENCES parent)",
       tableFk("(nkConstraintDef cstType=fkey cstRefTable=parent)")},
      {"CREATE TABLE c (pid INT REFERENCES parent (id) ON UPDATE SET NULL)",
       columnFk(
           "(nkConstraintDef cstType=fkey cstColumns=[pid] cstRefTable=parent cstRefColumns=[id] "
           "cstOnUpdate=SET NULL)")},
      {"CREATE TABLE c (pid INT REFERENCES parent ON DELETE RESTRICT)",
       columnFk("(nkConstraintDef cstType=fkey cstColumns=[pid] cstRefTable=parent "
                "cstOnDelete=RESTRICT)")},
      // NO ACTION is two words and the same as no clause.
      {"CREATE TABLE c (pid INT REFERENCES parent (id) ON DELETE NO ACTION)",
       columnFk("(nkConstraintDef cstType=fkey cstColumns=[pid] cstRefTable=parent "
                "cstRefColumns=[id])")},
      {"CREATE TABLE c (pid INT, FOREIGN KEY (pid) REFERENCES parent (id) on update no action)",
       tableFk("(nkConstraintDef cstType=fkey cstColumns=[pid] cstRefTable=parent "
               "cstRefColumns=[id])")},
      {"CREATE TABLE c (pid INT REFERENCES parent (id) ON DELETE SET DEFAULT)",
       "error: Expected tkNull but got tkDefault at line 1"},
      // Only one action clause is read; a second one is an error.
      {"CREATE TABLE c (pid INT REFERENCES parent (id) ON DELETE CASCADE ON UPDATE CASCADE)",
       "error: Expected tkIdent but got tkOn at line 1"},
      {"CREATE TABLE c (pid INT, FOREIGN KEY (pid) REFERENCES p (id) ON DELETE CASCADE ON UPDATE "
       "CASCADE)",
       "error: Expected tkIdent but got tkOn at line 1"},
      // Words that form no action never become further columns.
      {"CREATE TABLE c (pid INT REFERENCES parent (id) ON DELETE NO)",
       "error: Unexpected token tkIdent at line 1, col 58"},
      {"CREATE TABLE c (pid INT REFERENCES parent (id) ON DELETE nothing, x INT)",
       "error: Unexpected token tkIdent at line 1, col 58"},
      {"CREATE TABLE c (pid INT REFERENCES parent (id) ON INSERT CASCADE)",
       "error: Unexpected token tkInsert at line 1, col 51"},
      {"CREATE TABLE t (FOREIGN KEY (a) parent)",
       "error: Expected tkReferences but got tkIdent at line 1"},
      {"CREATE TABLE t (FOREIGN (a) REFERENCES p)",
       "error: Expected tkKey but got tkLParen at line 1"},
      {"CREATE TABLE t (CHECK a)", "error: Expected tkLParen but got tkIdent at line 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;
}

// Covers the statement forms around the column list: where IF [NOT] EXISTS may stand, dropping a
// table, and the ALTER TABLE actions. The error rows make sure that words the grammar does not
// take are reported and not skipped.
TEST(ParserTableTest, CreateDropAndAlter) {
  // IF NOT EXISTS may come before or after TABLE and sets the same flag. ENABLE and DISABLE need
  // the token ROW and then two identifiers whose spelling is not compared, so "ROW foo bar" parses
  // while "ROW LEVEL" alone runs into the end of the text. ADD takes an optional COLUMN, a name
  // and a type of one word without a length: in "ADD c VARCHAR(10)" the parenthesis at column 28
  // is left over and becomes the error. Without an action the result is an nkAlterTable with no
  // altOps.
  const TreeCase cases[] = {
      {"CREATE TABLE IF NOT EXISTS t (a)",
       "(nkCreateTable crtName=t crtColumns=[(nkColumnDef cdName=a)] crtIfNotExists)"},
      {"CREATE IF NOT EXISTS TABLE t (a)",
       "(nkCreateTable crtName=t crtColumns=[(nkColumnDef cdName=a)] crtIfNotExists)"},
      {"CREATE TABLE IF EXISTS t (a INT)", "error: Expected tkNot but got tkExists at line 1"},
      {"DROP TABLE t", "(nkDropTable drtName=t)"},
      {"DROP TABLE IF EXISTS t", "(nkDropTable drtName=t drtIfExists)"},
      {"DROP TABLE IF t", "error: Expected tkExists but got tkIdent at line 1"},
      {"DROP TABLE a, b",
       "error: Unexpected token tkComma after end of statement at line 1, col 13"},
      {"ALTER TABLE t ENABLE ROW LEVEL SECURITY", "(nkEnableRLS erlsTable=t)"},
      {"ALTER TABLE t DISABLE ROW foo bar", "(nkDisableRLS drlsTable=t)"},
      {"ALTER TABLE t ENABLE ROW LEVEL", "error: Expected tkIdent but got tkEof at line 1"},
      {"ALTER TABLE t DISABLE LEVEL SECURITY", "error: Expected tkRow but got tkIdent at line 1"},
      {"ALTER TABLE t ADD COLUMN age int",
       "(nkAlterTable altName=t altOps=[(nkColumnDef cdName=age cdType=INT)])"},
      {"ALTER TABLE t ADD age int",
       "(nkAlterTable altName=t altOps=[(nkColumnDef cdName=age cdType=INT)])"},
      {"ALTER TABLE t ADD age", "(nkAlterTable altName=t altOps=[(nkColumnDef cdName=age)])"},
      {"ALTER TABLE t", "(nkAlterTable altName=t)"},
      {"ALTER TABLE t ADD COLUMN", "error: Expected tkIdent but got tkEof at line 1"},
      // What ADD COLUMN does not read, and other actions, are not dropped.
      {"ALTER TABLE t ADD c VARCHAR(10)",
       "error: Unexpected token tkLParen after end of statement at line 1, col 28"},
      {"ALTER TABLE t DROP COLUMN c",
       "error: Unexpected token tkDrop after end of statement at line 1, col 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;

  NodePtr alter = parse("SELECT 1;\n  ALTER TABLE t ENABLE ROW LEVEL SECURITY")->stmts()[1];
  EXPECT_EQ(alter->line, 2);
  EXPECT_EQ(alter->col, 3);
  NodePtr create = parse("CREATE TABLE t (a INT NOT NULL)")->stmts()[0];
  EXPECT_EQ(create->col, 1);
  EXPECT_EQ(create->crtColumns()[0]->line, 0);
  EXPECT_EQ(create->crtColumns()[0]->cdConstraints()[0]->line, 0);
}

}  // namespace
}  // namespace velmora
