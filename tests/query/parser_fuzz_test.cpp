// Bounded mutation fuzzing of the lexer and parser: every input either parses
// or fails with a VelmoraError; nothing crashes, hangs or throws anything else.
// Run it in the sanitizer build to catch memory errors as well.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tree_printer.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/query/parser.h"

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
};

const std::vector<std::string> kVocabulary = {
    "SELECT", "FROM",  "WHERE", "(",     ")",     ",",  ";",     "'s'",   "\"d\"", "`q`", "1",
    "1.5",    "NOT",   "NULL",  "AND",   "OR",    "IN", "IS",    "CASE",  "WHEN",  "END", "JOIN",
    "ON",     "->",    "->>",   "[",     "]",     "{",  "}",     "-",     "*",     "/*",  "*/",
    "#",      "\n",    "OVER",  "ROWS",  "UNION", "WITH", "LIMIT", "OFFSET", "COUNT", "x", "?",
    "GRAPH_TABLE", "MATCH", "PIVOT", "EXPLAIN", "CREATE", "DROP", "\xC3\xA9", "\xFF", "\x80", "`",
    "'", "\\", "!", ".<", "<->", "@@", "?|",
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

void parseOne(const std::string& text) {
  try {
    auto tokens = tokenize(text);
    ASSERT_FALSE(tokens.empty());
    for (size_t i = 0; i + 1 < tokens.size(); ++i) ASSERT_NE(tokens[i].kind, TokenKind::tkEof);
    ASSERT_EQ(tokens.back().kind, TokenKind::tkEof);
    NodePtr list = parse(tokens);
    ASSERT_EQ(list->kind, NodeKind::nkStatementList);
    // Walking the whole tree reads every field through its kind's accessors.
    (void)testing::printTree(list);
  } catch (const VelmoraError&) {
    // A clean syntax error.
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
  for (int i = 0; i < 5000; ++i) {
    std::vector<Token> tokens;
    int n = std::uniform_int_distribution<int>(0, 30)(rng);
    // Statement starters first so that deeper routines are reached often.
    if (n > 0) tokens.push_back(Token{TokenKind::tkSelect, "SELECT", 1, 1});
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
                                 "CASE WHEN ", "f(", "x IN (", "SELECT 1 UNION "}) {
    std::string text = "SELECT ";
    for (int i = 0; i < 20000; ++i) text += unit;
    parseOne(text);
  }
}

}  // namespace
}  // namespace velmora
