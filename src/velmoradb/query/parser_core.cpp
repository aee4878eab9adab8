// Parser state, token primitives, the statement dispatcher and the entry
// points. The dispatcher looks at one or two tokens and hands the statement
// to the routine of its family.
#include "velmoradb/core/errors.h"
#include "velmoradb/query/parser.h"

namespace velmora {

namespace {

// Stands for every position past the last token.
const Token& endToken() {
  static const Token end{TokenKind::tkEof, "", 0, 0};
  return end;
}

std::string positionText(const Token& t) {
  return "at line " + std::to_string(t.line) + ", col " + std::to_string(t.col);
}

// Measures the statement's tree without recursion and raises the nesting error
// at the first node found deeper than kMaxTreeHeight (or, for a node made up
// without a position, at its nearest ancestor that has one).
void checkTreeHeight(const NodePtr& stmt) {
  struct Item {
    Node* node;
    int depth;
    int64_t line;
    int64_t col;
  };
  std::vector<Item> work{{stmt.get(), 1, stmt->line, stmt->col}};
  while (!work.empty()) {
    Item it = work.back();
    work.pop_back();
    if (it.node->line != 0) {
      it.line = it.node->line;
      it.col = it.node->col;
    }
    if (it.depth > kMaxTreeHeight) Parser::failTooDeep(Token{TokenKind::tkEof, "", it.line, it.col});
    it.node->forEachChild([&](NodePtr& child) {
      if (child) work.push_back({child.get(), it.depth + 1, it.line, it.col});
    });
  }
}

}  // namespace

Parser::Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

Parser newParser(std::vector<Token> tokens) { return Parser(std::move(tokens)); }

const Token& Parser::peek() const {
  if (pos_ < static_cast<int64_t>(tokens_.size())) return tokens_[pos_];
  return endToken();
}

const Token& Parser::peekAt(int64_t ahead) const {
  int64_t p = pos_ + ahead;
  if (p >= 0 && p < static_cast<int64_t>(tokens_.size())) return tokens_[p];
  return endToken();
}

const Token& Parser::advance() {
  if (pos_ >= static_cast<int64_t>(tokens_.size())) return endToken();
  return tokens_[pos_++];
}

void Parser::failExpected(TokenKind expected, const Token& got) {
  throw ValueError("Expected " + std::string(toString(expected)) + " but got " +
                   std::string(toString(got.kind)) + " at line " + std::to_string(got.line));
}

void Parser::failUnexpected(const Token& got) {
  throw ValueError("Unexpected token " + std::string(toString(got.kind)) + " " + positionText(got));
}

const Token& Parser::expect(TokenKind kind) {
  const Token& t = advance();
  if (t.kind != kind) failExpected(kind, t);
  return t;
}

bool Parser::match(TokenKind kind) {
  if (peek().kind != kind) return false;
  advance();
  return true;
}

void Parser::enter() {
  if (++depth_ > kMaxParseDepth) {
    --depth_;
    failTooDeep(peek());
  }
}

void Parser::failTooDeep(const Token& at) {
  throw ValueError("Expression nested too deeply " + positionText(at));
}

NodePtr Parser::parsePlaceholder() {
  const Token& t = advance();
  return newNode(NodeKind::nkNullLit, t.line, t.col);
}

NodePtr Parser::parseRecover() {
  const Token& start = advance();
  expect(TokenKind::tkTo);
  expect(TokenKind::tkTimestamp);
  const Token& text = expect(TokenKind::tkStringLit);
  NodePtr n = newNode(NodeKind::nkRecoverToTimestamp, start.line, start.col);
  n->rttTimestamp() = text.value;
  return n;
}

NodePtr Parser::parseStatement() {
  // EXPLAIN nests statements, so statements count towards the depth too.
  DepthGuard guard(*this);
  using TK = TokenKind;
  TK first = peek().kind;
  TK second = peekAt(1).kind;
  bool hasSecond = pos_ + 1 < static_cast<int64_t>(tokens_.size());
  if (!hasSecond) second = TK::tkInvalid;  // "no second token" matches no row
  switch (first) {
    case TK::tkSelect:
    case TK::tkWith: return parseSelect();
    case TK::tkInsert: return parseInsert();
    case TK::tkUpdate: return parseUpdate();
    case TK::tkDelete: return parseDelete();
    case TK::tkMerge: return parseMerge();
    case TK::tkCreate:
      switch (second) {
        case TK::tkTable:
        case TK::tkIf: return parseCreateTable();
        case TK::tkIndex:
        case TK::tkUnique: return parseCreateIndex();
        case TK::tkView:
        case TK::tkOr: return parseCreateView();
        case TK::tkTrigger: return parseCreateTrigger();
        case TK::tkMigration: return parseCreateMigration();
        case TK::tkUser: return parseCreateUser();
        case TK::tkPolicy: return parseCreatePolicy();
        case TK::tkGraph: return parseCreateGraph();
        case TK::tkDatabase: return parseCreateDatabase();
        default: return parseCreateType();
      }
    case TK::tkDrop:
      switch (second) {
        case TK::tkTable: return parseDropTable();
        case TK::tkView: return parseDropView();
        case TK::tkTrigger: return parseDropTrigger();
        case TK::tkIndex: return parseDropIndex();
        case TK::tkUser: return parseDropUser();
        case TK::tkPolicy: return parseDropPolicy();
        case TK::tkGraph: return parseDropGraph();
        case TK::tkDatabase: return parseDropDatabase();
        default: return parsePlaceholder();
      }
    case TK::tkAlter:
      return second == TK::tkTable ? parseAlterTable() : parsePlaceholder();
    case TK::tkGrant: return parseGrant();
    case TK::tkRevoke: return parseRevoke();
    case TK::tkSet: return parseSetVar();
    case TK::tkUse: return parseUseDatabase();
    case TK::tkShow:
      return second == TK::tkDatabases ? parseShowDatabases() : parsePlaceholder();
    case TK::tkApply:
      return second == TK::tkMigration ? parseApplyMigration() : parsePlaceholder();
    case TK::tkMigration:
      switch (second) {
        case TK::tkStatus: return parseMigrationStatus();
        case TK::tkUp: return parseMigrationUp();
        case TK::tkDown: return parseMigrationDown();
        case TK::tkDryRun: return parseMigrationDryRun();
        default: return parsePlaceholder();
      }
    case TK::tkBegin: return parseBeginTxn();
    case TK::tkCommit: return parseCommitTxn();
    case TK::tkRollback: return parseRollbackTxn();
    case TK::tkExplain: return parseExplain();
    case TK::tkRecover: return parseRecover();
    default: return parsePlaceholder();
  }
}

NodePtr parse(const std::vector<Token>& tokens) {
  Parser p(tokens);
  NodePtr list = newNode(NodeKind::nkStatementList, 0, 0);
  while (p.peek().kind != TokenKind::tkEof) {
    NodePtr stmt = p.parseStatement();
    checkTreeHeight(stmt);
    list->stmts().push_back(std::move(stmt));
    if (p.match(TokenKind::tkSemicolon)) continue;
    // A second ";" in a row is a statement of its own (a placeholder); having
    // consumed that ";", it is already separated from what follows, and so is
    // an EXPLAIN whose statement was such a placeholder.
    if (p.pos() > 0 && p.pos() <= static_cast<int64_t>(p.tokens().size()) &&
        p.tokens()[p.pos() - 1].kind == TokenKind::tkSemicolon) {
      continue;
    }
    // A statement routine stops at the first token it does not know; letting
    // that token start a further statement would silently drop the rest of
    // the text (a WHERE, a LIMIT, a target), so it is an error instead.
    const Token& next = p.peek();
    if (next.kind != TokenKind::tkEof) {
      throw ValueError("Unexpected token " + std::string(toString(next.kind)) +
                       " after end of statement " + positionText(next));
    }
  }
  return list;
}

NodePtr parse(std::string_view text) { return parse(tokenize(text)); }

}  // namespace velmora
