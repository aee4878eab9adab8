// BEGIN, COMMIT, ROLLBACK and EXPLAIN [ANALYZE].
#include <gtest/gtest.h>

#include <string>

#include "tree_printer.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

using testing::parseToTree;

struct TreeCase {
  std::string text;
  std::string tree;
};

TEST(ParserTxnTest, Transactions) {
  const TreeCase cases[] = {
      {"BEGIN", "(nkBeginTxn)"},
      {"BEGIN TRANSACTION", "(nkBeginTxn)"},
      {"begin work;", "(nkBeginTxn)"},
      {"COMMIT WORK", "(nkCommitTxn)"},
      {"ROLLBACK; COMMIT", "(nkRollbackTxn); (nkCommitTxn)"},
      {"ROLLBACK WORK", "(nkRollbackTxn)"},
      // Modes and savepoints are not part of the grammar; they are errors
      // instead of words that silently vanish.
      {"BEGIN ISOLATION LEVEL SERIALIZABLE",
       "error: Unexpected token tkIdent after end of statement at line 1, col 17"},
      {"ROLLBACK TO SAVEPOINT s",
       "error: Unexpected token tkTo after end of statement at line 1, col 10"},
      {"COMMIT AND CHAIN", "error: Unexpected token tkAnd after end of statement at line 1, col 8"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;
}

TEST(ParserTxnTest, Explain) {
  const TreeCase cases[] = {
      {"EXPLAIN SELECT 1", "(nkExplainStmt expStmt=(nkSelect selResult=[1]))"},
      {"EXPLAIN analyze SELECT 1", "(nkExplainStmt expStmt=(nkSelect selResult=[1]) expAnalyze)"},
      {"EXPLAIN ANALYZE SELECT 1", "(nkExplainStmt expStmt=(nkSelect selResult=[1]) expAnalyze)"},
      {"EXPLAIN EXPLAIN SELECT 1",
       "(nkExplainStmt expStmt=(nkExplainStmt expStmt=(nkSelect selResult=[1])))"},
      {"EXPLAIN BEGIN", "(nkExplainStmt expStmt=(nkBeginTxn))"},
      {"EXPLAIN DELETE FROM t", "(nkExplainStmt expStmt=(nkDelete delTarget=t))"},
      // Alone, the end token becomes the inner placeholder statement.
      {"EXPLAIN", "(nkExplainStmt expStmt=NULL)"},
      // ANALYSE is not the option: it is the inner (placeholder) statement.
      {"EXPLAIN ANALYSE SELECT 1",
       "error: Unexpected token tkSelect after end of statement at line 1, col 17"},
      {"EXPLAIN DELETE FROM", "error: Expected tkIdent but got tkEof at line 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseToTree(c.text), c.tree) << c.text;

  NodePtr e = parse("SELECT 1;\n  EXPLAIN ANALYZE SELECT 2")->stmts()[1];
  EXPECT_EQ(e->line, 2);
  EXPECT_EQ(e->col, 3);
  EXPECT_EQ(e->expStmt()->col, 19);
}

}  // namespace
}  // namespace velmora
