// MERGE: target and source with or without aliases, a query source, the two
// WHEN clauses, and the forms the statement does not have.
#include <gtest/gtest.h>

#include <string>

#include "tree_printer.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

using testing::parseToTree;

// Checks MERGE by comparing the printed tree, or the error message, with an expected string for
// each statement. One test covers accepted forms and the positions stored in the nodes, the other
// covers refused forms and the token at which the parser gives up.
struct TreeCase {
  std::string text;
  std::string tree;
};

TEST(ParserMergeTest, Forms) {
  // INTO and the word AS before an alias are optional, and a statement without any WHEN clause is
  // complete. A query as source needs parentheses and may be a set operation. ON takes an
  // expression of any shape shown here, from a comparison to a bare true. Trees put the operator
  // first, so "v = s.v" under SET prints as (:= v s.v) while the same sign under ON prints as (=
  // ...).
  const TreeCase cases[] = {
      {"MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN UPDATE SET v = s.v",
       "(nkMerge mergeTarget=t mergeSource=s mergeOn=(= t.id s.id) mergeMatchedUpdate=[(:= v "
       "s.v)])"},
      {"MERGE t x USING s y ON x.id = y.id WHEN NOT MATCHED THEN INSERT (id, v) VALUES (y.id, y.v)",
       "(nkMerge mergeTarget=t mergeTargetAlias=x mergeSource=s mergeSourceAlias=y "
       "mergeOn=(= x.id y.id) mergeNotMatchedInsert=[id v] mergeNotMatchedValues=[y.id y.v])"},
      {"MERGE INTO t AS x USING (SELECT id, v FROM s) AS y ON x.id = y.id",
       "(nkMerge mergeTarget=t mergeTargetAlias=x mergeSource=(nkSelect selResult=[id v] "
       "selFrom=(nkFrom fromTable=s)) mergeSourceAlias=y mergeOn=(= x.id y.id))"},
      {"MERGE INTO t USING (SELECT 1 UNION SELECT 2) s ON true",
       "(nkMerge mergeTarget=t mergeSource=(nkSetOp setOpKind=soUnion setOpLeft=(nkSelect "
       "selResult=[1]) setOpRight=(nkSelect selResult=[2])) mergeSourceAlias=s mergeOn=true)"},
      // The number of values is not compared with the number of columns.
      {"MERGE INTO t USING s ON t.id = s.id WHEN NOT MATCHED THEN INSERT (id) VALUES (s.id, s.v)",
       "(nkMerge mergeTarget=t mergeSource=s mergeOn=(= t.id s.id) mergeNotMatchedInsert=[id] "
       "mergeNotMatchedValues=[s.id s.v])"},
      {"MERGE INTO t USING s ON a WHEN MATCHED THEN UPDATE SET a = 1, b = b + 1",
       "(nkMerge mergeTarget=t mergeSource=s mergeOn=a mergeMatchedUpdate=[(:= a 1) (:= b (+ b "
       "1))])"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;

  // A table source is an identifier placed at the MERGE keyword.
  NodePtr m = parse("\n MERGE INTO t USING   s ON a")->stmts()[0];
  EXPECT_EQ(m->line, 2);
  EXPECT_EQ(m->col, 2);
  EXPECT_EQ(m->mergeSource()->line, 2);
  // The s itself stands in column 23, so the source node's column cannot point a message at the
  // table name.
  EXPECT_EQ(m->mergeSource()->col, 2);
}

TEST(ParserMergeTest, Errors) {
  // Several errors show up one token late because a bare alias is legal: in "MERGE INTO t s ON"
  // the s becomes the alias of t, and USING is missed at ON. After THEN each clause has one fixed
  // action, UPDATE for MATCHED and INSERT with a column list for NOT MATCHED, and no condition may
  // come before THEN. In the last row WHEN is already consumed, so the error points to the second
  // MATCHED in column 79, not to the WHEN in column 74.
  const TreeCase cases[] = {
      {"MERGE INTO t s ON t.id = s.id", "error: Expected tkUsing but got tkOn at line 1"},
      {"MERGE INTO t USING s WHEN MATCHED THEN UPDATE SET v = 1",
       "error: Expected tkOn but got tkWhen at line 1"},
      {"MERGE INTO t USING s ON a WHEN MATCHED THEN DELETE",
       "error: Expected tkUpdate but got tkDelete at line 1"},
      {"MERGE INTO t USING s ON a WHEN MATCHED AND x > 0 THEN UPDATE SET v = 1",
       "error: Expected tkThen but got tkAnd at line 1"},
      {"MERGE INTO t USING s ON a WHEN NOT MATCHED THEN INSERT VALUES (1)",
       "error: Expected tkLParen but got tkValues at line 1"},
      {"MERGE INTO t USING s ON a WHEN NOT MATCHED BY SOURCE THEN INSERT (a) VALUES (1)",
       "error: Expected tkThen but got tkBy at line 1"},
      {"MERGE INTO t USING s ON a WHEN MATCHED THEN UPDATE SET v 1",
       "error: Expected tkEq but got tkIntLit at line 1"},
      {"MERGE INTO t USING (VALUES (1)) s ON a",
       "error: Expected tkSelect but got tkValues at line 1"},
      {"MERGE INTO t USING s AS ON a", "error: Expected tkIdent but got tkOn at line 1"},
      // Both clauses may stand in one statement, each once; a repeated one is refused.
      {"MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN UPDATE SET v = s.v "
       "WHEN MATCHED THEN UPDATE SET v = 2",
       "error: Unexpected token tkMatched at line 1, col 79"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;
}

}  // namespace
}  // namespace velmora
