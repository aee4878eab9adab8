// The VelmoraQL parser: a hand-written recursive-descent parser without
// backtracking that turns tokens into one statement list of syntax trees.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmoradb/query/ast.h"
#include "velmoradb/query/lexer.h"

namespace velmora {

// Deepest nesting of parentheses, subqueries, unary operators, statements and
// operator chains that a parse accepts; deeper input is a ValueError
// ("Expression nested too deeply at line L, col C") instead of a stack overflow.
inline constexpr int kMaxParseDepth = 1000;
// Deepest syntax tree a statement may produce. The parse-time guard bounds
// each construct on its own, but a chain whose first operand is itself a
// parenthesised chain stacks the two, so every finished statement is also
// measured; later stages walk trees recursively. Some single constructs
// (x IN (...), OVER (ORDER BY ...)) add two or three tree levels per nesting
// level, hence the headroom over kMaxParseDepth.
inline constexpr int kMaxTreeHeight = 2 * kMaxParseDepth;

// The parse state of one parse: an own copy of the tokens and the position of
// the next one. Every grammar routine takes the parser by reference, consumes
// tokens from the shared position and returns the node it built; the first
// error (a ValueError) ends the whole parse. Not shared between threads.
//
// Statement routines consume their statement from its first keyword on and
// stop at the first token they do not use; parse() then requires ";" or the
// end of the text there, so a routine never has to check what follows it.
// Routines that recurse (through parseStatement, parseSelect or parseExpr)
// are counted by DepthGuard; helpers of a statement family may be free
// functions in that family's file working through the public primitives.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens);

  // Token primitives. Past the end, peek and advance yield a tkEof token at
  // line 0, col 0 and the position stays where it is. The tokens never change
  // during a parse, so the references stay valid for the parser's lifetime.
  const Token& peek() const;
  // The token `ahead` places after the next one (peekAt(1) is the second),
  // the synthesized end token when there is none. Consumes nothing.
  const Token& peekAt(int64_t ahead) const;
  const Token& advance();
  // Consumes one token whatever its kind; ValueError "Expected <kind> but got
  // <kind> at line L" when its kind differs.
  const Token& expect(TokenKind kind);
  // Consumes the next token only when it has the kind.
  bool match(TokenKind kind);
  bool atKind(TokenKind kind) const { return peek().kind == kind; }

  const std::vector<Token>& tokens() const { return tokens_; }
  int64_t pos() const { return pos_; }

  // Nesting guard: enter() counts one level at the next token and raises the
  // nesting error beyond kMaxParseDepth; leave() undoes it. Use DepthGuard.
  void enter();
  void leave() { --depth_; }
  int depth() const { return depth_; }

  // The "Expected <kind> but got <kind> at line L" error of expect.
  [[noreturn]] static void failExpected(TokenKind expected, const Token& got);
  // The "Unexpected token <kind> at line L, col C" error of parsePrimary.
  [[noreturn]] static void failUnexpected(const Token& got);
  // The "Expression nested too deeply at line L, col C" error.
  [[noreturn]] static void failTooDeep(const Token& at);

  // Statements (dispatch).
  NodePtr parseStatement();

  // Expressions.
  NodePtr parseExpr();
  // A DEFAULT expression of a column: NOT directly followed by NULL ends it,
  // so `DEFAULT 0 NOT NULL` keeps the not-null constraint for the caller.
  NodePtr parseDefaultExpr();
  NodePtr parseOr();
  NodePtr parseAnd();
  NodePtr parseNot();
  NodePtr parseComparison();
  NodePtr parseAddSub();
  NodePtr parseMulDiv();
  NodePtr parsePostfix();
  NodePtr parsePrimary();
  NodePtr parseOverClause();
  NodePtr parseFrameSpec();
  std::string parseFrameBoundary();

  // Queries.
  NodePtr parseSelect();
  // A chain of UNION/EXCEPT operands (`unionOrExcept`) or of INTERSECT ones.
  NodePtr parseSetChain(bool unionOrExcept);
  // One SELECT with its WITH, ORDER BY, LIMIT and OFFSET.
  NodePtr parseSelectCore();
  NodePtr parseWith();
  void parseFromClause(Node& select);
  JoinKind parseJoinType();
  NodePtr parseGraphTable(int64_t line, int64_t col);
  std::string parseAlias();

  // Data changes.
  NodePtr parseInsert();
  NodePtr parseUpdate();
  NodePtr parseDelete();
  NodePtr parseMerge();

  // Tables.
  NodePtr parseCreateTable();
  NodePtr parseDropTable();
  NodePtr parseAlterTable();

  // Indexes, views and triggers.
  NodePtr parseCreateIndex();
  NodePtr parseDropIndex();
  NodePtr parseCreateView();
  NodePtr parseDropView();
  NodePtr parseCreateTrigger();
  NodePtr parseDropTrigger();

  // Migrations.
  NodePtr parseCreateMigration();
  NodePtr parseApplyMigration();
  NodePtr parseMigrationStatus();
  NodePtr parseMigrationUp();
  NodePtr parseMigrationDown();
  NodePtr parseMigrationDryRun();

  // Users, policies and privileges.
  NodePtr parseCreateUser();
  NodePtr parseDropUser();
  NodePtr parseCreatePolicy();
  NodePtr parseDropPolicy();
  NodePtr parseGrant();
  NodePtr parseRevoke();

  // Graphs, databases, types and settings.
  NodePtr parseCreateGraph();
  NodePtr parseDropGraph();
  NodePtr parseCreateDatabase();
  NodePtr parseDropDatabase();
  NodePtr parseUseDatabase();
  NodePtr parseShowDatabases();
  NodePtr parseCreateType();
  NodePtr parseSetVar();

  // Transactions and EXPLAIN.
  NodePtr parseBeginTxn();
  NodePtr parseCommitTxn();
  NodePtr parseRollbackTxn();
  NodePtr parseExplain();

 private:
  NodePtr parsePlaceholder();
  NodePtr parseRecover();

  // Whether NOT directly followed by NULL ends the expression here: only at
  // the outermost level of a DEFAULT expression, never inside anything nested
  // (parentheses, calls, IN lists, subqueries), which all count a level.
  bool stopsAtNotNull() const { return depth_ == notNullStopDepth_; }

  std::vector<Token> tokens_;
  int64_t pos_ = 0;
  int depth_ = 0;
  // The nesting level of the DEFAULT expression being parsed, or -1.
  int notNullStopDepth_ = -1;
};

// Counts one nesting level for the lifetime of the guard.
class DepthGuard {
 public:
  explicit DepthGuard(Parser& p) : p_(p) { p_.enter(); }
  ~DepthGuard() { p_.leave(); }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  Parser& p_;
};

Parser newParser(std::vector<Token> tokens);

// The whole token sequence, statement after statement, as one nkStatementList
// (line 0, col 0). After each statement the next token must be ";" or the end
// (or the statement itself ended with ";", as a placeholder for one does); a
// statement whose tree is deeper than kMaxTreeHeight is the nesting error.
NodePtr parse(const std::vector<Token>& tokens);
// tokenize, then parse of the tokens.
NodePtr parse(std::string_view text);

}  // namespace velmora
