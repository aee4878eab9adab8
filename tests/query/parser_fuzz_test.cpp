// Bounded mutation fuzzing of the lexer and parser: every input either parses
// or fails with a VelmoraError; nothing crashes, hangs or throws anything else.
// Run it in the sanitizer build to catch memory errors as well.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tree_printer.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/query/parser.h"
#include "velmoradb/query/parser_family.h"

namespace velmora {
namespace {

const std::vector<std::string> kSeeds = {
    "SELECT a, b AS c FROM t WHERE a > 1 AND b IN (1, 2) ORDER BY a DESC LIMIT 5 OFFSET 2",
    "WITH RECURSIVE r AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT * FROM r",
    "SELECT COUNT(DISTINCT x) FILTER (WHERE x > 0), ROW_NUMBER() OVER (PARTITION BY d ORDER BY s "
    "ROWS BETWEEN 2 PRECEDING AND CURRENT ROW) FROM t GROUP BY GROUPING SETS ((a), ())",
    "SELECT * FROM a, b x LEFT OUTER JOIN c ON a.id = c.id JOIN LATERAL (SELECT 1) v ON true",
    "SELECT * FROM s PIVOT (SUM(v) FOR q IN ('Q1', 'Q2')) UNPIVOT (v FOR k IN (a, b))",
    "SELECT * FROM GRAPH_TABLE (g MATCH (a)-[knows]->(b) algorithm bfs start 1 maxdepth 3 "
    "COLUMNS (a.name, b.src))",
    "SELECT CASE WHEN a IS NOT NULL THEN doc->'k'->>'v' ELSE -x END, EXISTS (SELECT 1), [1, 2]",
    "SELECT a NOT BETWEEN 1 AND 2, b NOT LIKE 'x%', c ILIKE ?, d @@ 'q', e <-> [1.5, 2.]",
    "RECOVER TO TIMESTAMP '2024-01-01'; SELECT 1;; SELECT 'it\\'s' /* c */ # x\n",
    "INSERT INTO t (a, b) VALUES (1, 'x') ON CONFLICT (a) DO UPDATE SET b = 'y' RETURNING a",
    "UPDATE t SET a = 1 WHERE id = 2; DELETE FROM t WHERE id = 1 RETURNING *",
    "CREATE TABLE IF NOT EXISTS t (id INT PRIMARY KEY, s INT DEFAULT 0 NOT NULL, "
    "FOREIGN KEY (s) REFERENCES u (id) ON DELETE CASCADE)",
    "CREATE UNIQUE INDEX i ON t (a); CREATE VIEW v AS SELECT 1; DROP TABLE t",
    "MERGE INTO t USING (SELECT 1) s ON t.id = s.id WHEN MATCHED THEN UPDATE SET a = 1",
    "EXPLAIN ANALYZE SELECT 1; BEGIN; COMMIT; ROLLBACK; SET a.b = 'x'; USE db",
    "CREATE TYPE P { REQUIRED name: str, MULTI f => P }; CREATE POLICY p ON t USING (a = 1)",
    // Trigger actions and braced migration bodies are kept as re-rendered text.
    "CREATE TRIGGER trg BEFORE UPDATE ON t AS UPDATE s SET n = n + 1, m = 'it\\'s' "
    "WHERE `select` = 1 AND a.<b; DROP TRIGGER IF EXISTS trg",
    "CREATE TRIGGER t2 INSTEAD OF DELETE ON v AS INSERT INTO log VALUES (\"x\", ?, 1.)",
    "CREATE MIGRATION m { UP: CREATE TABLE t (id INT); INSERT INTO t VALUES ('a b'); "
    "DOWN: DROP TABLE t }; APPLY MIGRATION m; MIGRATION UP 2; MIGRATION DOWN",
    "CREATE MIGRATION m2 AS 'CREATE TABLE x (a INT)'; MIGRATION DRYRUN m2; MIGRATION STATUS",
    "CREATE USER alice WITH PASSWORD 'pw' SUPERUSER NOSUPERUSER; DROP USER IF EXISTS alice; "
    "GRANT select ON orders TO bob; REVOKE DELETE ON orders FROM bob",
    "CREATE POLICY p ON t FOR UPDATE WITH CHECK (a > 0) USING (owner = CURRENT_USER); "
    "DROP POLICY IF EXISTS p ON t",
    "ALTER TABLE t ADD COLUMN age int; ALTER TABLE t ENABLE ROW LEVEL SECURITY; "
    "ALTER TABLE t DISABLE ROW LEVEL SECURITY",
    "CREATE TABLE c (pid INT REFERENCES p (id) ON DELETE NO ACTION, v VECTOR(3), s BIGSERIAL, "
    "UNIQUE (pid, v), CHECK (s > 0))",
};

const std::vector<std::string> kVocabulary = {
    "SELECT", "FROM",  "WHERE", "(",     ")",     ",",  ";",     "'s'",   "\"d\"", "`q`", "1",
    "1.5",    "NOT",   "NULL",  "AND",   "OR",    "IN", "IS",    "CASE",  "WHEN",  "END", "JOIN",
    "ON",     "->",    "->>",   "[",     "]",     "{",  "}",     "-",     "*",     "/*",  "*/",
    "#",      "\n",    "OVER",  "ROWS",  "UNION", "WITH", "LIMIT", "OFFSET", "COUNT", "x", "?",
    "GRAPH_TABLE", "MATCH", "PIVOT", "EXPLAIN", "CREATE", "DROP", "\xC3\xA9", "\xFF", "\x80", "`",
    "'", "\\", "!", ".<", "<->", "@@", "?|", "TRIGGER", "MIGRATION", "UP", "DOWN", ":",
    "GRANT", "ALTER", "USER", "PASSWORD", "BEFORE", "AS", "TABLE", "ON DELETE",
};

std::string mutate(std::string s, std::mt19937& rng) {
  auto pick = [&](size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  int edits = 1 + static_cast<int>(pick(4));
  for (int e = 0; e < edits; ++e) {
    size_t at = pick(s.size() + 1);
    switch (pick(6)) {
      case 0:  // delete a span
        if (!s.empty()) s.erase(std::min(at, s.size() - 1), 1 + pick(8));
        break;
      case 1:  // insert a word of the language
        s.insert(at, " " + kVocabulary[pick(kVocabulary.size())] + " ");
        break;
      case 2:  // random byte
        s.insert(s.begin() + static_cast<long>(at), static_cast<char>(pick(256)));
        break;
      case 3:  // duplicate a span
        if (!s.empty()) {
          size_t from = pick(s.size());
          s.insert(at, s.substr(from, 1 + pick(16)));
        }
        break;
      case 4:  // truncate
        s.resize(at);
        break;
      default:  // splice in part of another seed
      {
        const std::string& other = kSeeds[pick(kSeeds.size())];
        size_t from = pick(other.size());
        s.insert(at, other.substr(from, 1 + pick(24)));
        break;
      }
    }
  }
  return s;
}

// A trigger action is stored as rendered text that must lex back to the
// tokens it was made of; rendering those tokens again then gives the same
// text. Lone bytes of multi-byte characters (tkInvalid) are the known
// exception, so only plain ASCII actions are held to it.
void checkTriggerAction(const NodePtr& stmt) {
  if (stmt->kind != NodeKind::nkCreateTrigger) return;
  const std::string& action = stmt->trigAction()->strVal();
  for (unsigned char c : action) {
    if (c >= 0x80) return;
  }
  std::vector<Token> again = tokenize(action);
  EXPECT_EQ(renderTokens(again, 0, again.size()), action);
}

void parseOne(const std::string& text) {
  try {
    auto tokens = tokenize(text);
    ASSERT_FALSE(tokens.empty());
    for (size_t i = 0; i + 1 < tokens.size(); ++i) ASSERT_NE(tokens[i].kind, TokenKind::tkEof);
    ASSERT_EQ(tokens.back().kind, TokenKind::tkEof);
    NodePtr list = parse(tokens);
    ASSERT_EQ(list->kind, NodeKind::nkStatementList);
    // Walking the whole tree reads every field through its kind's accessors.
    std::string tree = testing::printTree(list);
    for (const NodePtr& stmt : list->stmts()) checkTriggerAction(stmt);
    // Trigger actions and migration bodies rely on rendered tokens parsing
    // back to the same statements; hold every statement family to that.
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) {
      std::string rendered = renderTokens(tokens, 0, tokens.size());
      try {
        EXPECT_EQ(testing::printTree(parse(rendered)), tree) << rendered;
      } catch (const VelmoraError& e) {
        ADD_FAILURE() << "rendered text fails: " << e.what() << "\n" << rendered;
      }
    }
  } catch (const VelmoraError&) {
    // A clean syntax error.
  }
}

// The seeds themselves parse, so mutations start from every statement family.
TEST(ParserFuzzTest, SeedsParse) {
  for (const std::string& seed : kSeeds) {
    SCOPED_TRACE(seed);
    EXPECT_NO_THROW(parse(seed));
  }
}

TEST(ParserFuzzTest, MutatedStatementsNeverCrash) {
  std::mt19937 rng(20261221);
  for (int i = 0; i < 30000; ++i) {
    const std::string& seed = kSeeds[static_cast<size_t>(i) % kSeeds.size()];
    std::string text = mutate(seed, rng);
    SCOPED_TRACE(text);
    parseOne(text);
    if (HasFatalFailure()) return;
  }
}

TEST(ParserFuzzTest, RandomTokenSoupNeverCrashes) {
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    int words = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int w = 0; w < words; ++w) {
      text += kVocabulary[std::uniform_int_distribution<size_t>(0, kVocabulary.size() - 1)(rng)];
      text += ' ';
    }
    SCOPED_TRACE(text);
    parseOne(text);
    if (HasFatalFailure()) return;
  }
}

// Token sequences the lexer would never produce (any kind with any text, no
// final tkEof) reach the parser directly from callers that build tokens.
TEST(ParserFuzzTest, ArbitraryTokenSequencesNeverCrash) {
  std::mt19937 rng(99);
  const std::string values[] = {"", "x", "1", "1.5", "true", "99999999999999999999", "1.2.3", "é"};
  auto kinds = static_cast<int>(TokenKind::tkInvalid) + 1;
  for (int i = 0; i < 20000; ++i) {
    std::vector<Token> tokens;
    int n = std::uniform_int_distribution<int>(0, 30)(rng);
    // Statement starters first so that deeper routines are reached often.
    static const TokenKind starters[] = {
        TokenKind::tkSelect, TokenKind::tkInsert, TokenKind::tkUpdate,   TokenKind::tkDelete,
        TokenKind::tkMerge,  TokenKind::tkCreate, TokenKind::tkDrop,     TokenKind::tkAlter,
        TokenKind::tkGrant,  TokenKind::tkRevoke, TokenKind::tkSet,      TokenKind::tkMigration,
        TokenKind::tkApply,  TokenKind::tkExplain, TokenKind::tkRecover, TokenKind::tkBegin};
    if (n > 0) {
      TokenKind first = starters[std::uniform_int_distribution<size_t>(0, std::size(starters) - 1)(rng)];
      tokens.push_back(Token{first, "", 1, 1});
    }
    for (int t = 1; t < n; ++t) {
      auto kind = static_cast<TokenKind>(std::uniform_int_distribution<int>(0, kinds - 1)(rng));
      if (kind == TokenKind::tkEof) continue;
      tokens.push_back(Token{kind, values[std::uniform_int_distribution<size_t>(0, 7)(rng)], 1, t + 1});
    }
    try {
      NodePtr list = parse(tokens);
      (void)testing::printTree(list);
    } catch (const VelmoraError&) {
    }
  }
}

TEST(ParserFuzzTest, DeepNestingFailsCleanly) {
  for (const std::string unit : {"(", "-", "NOT ", "[", "(SELECT ", "EXISTS (SELECT ",
                                 "CASE WHEN ", "f(", "x IN (", "SELECT 1 UNION ",
                                 "ROW_NUMBER() OVER (ORDER BY ", "COUNT(DISTINCT ",
                                 "x BETWEEN (", "1 + (", "x = ANY(", "(SELECT * FROM t WHERE "}) {
    std::string text = "SELECT ";
    for (int i = 0; i < 20000; ++i) text += unit;
    parseOne(text);
  }
}

}  // namespace
}  // namespace velmora
