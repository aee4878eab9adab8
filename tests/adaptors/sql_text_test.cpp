// Quoting, placeholders and dialect rewrites of the adaptor, checked against
// the way the server's lexer reads statement text back.
#include "adaptors/sql_text.h"

#include <gtest/gtest.h>

#include "adaptors/db_error.h"
#include "clients/errors.h"

namespace velmora::sqlite {
namespace {

// Reads a quoted string literal starting at `pos` the way the server's lexer
// does: a backslash makes the next byte stand for itself (n, t, r become
// control characters), a doubled quote is no escape, and the first
// unescaped quote ends the literal.
std::string lexLiteral(const std::string& text, size_t& pos) {
  // at() throws if the text ends before the literal starts. Whichever quote character stands here
  // is the one that has to close the literal; the other kind is plain text inside it.
  char quote = text.at(pos++);
  std::string value;
  while (pos < text.size() && text[pos] != quote) {
    char c = text[pos++];
    if (c == '\\') {
      // A backslash as the last byte has nothing to escape. Leaving here keeps pos at the end, so
      // the check below reports an unclosed literal.
      if (pos == text.size()) break;
      char e = text[pos++];
      value.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e);
    } else {
      value.push_back(c);
    }
  }
  EXPECT_LT(pos, text.size()) << "literal not closed";
  // Leaves pos one past the closing quote, where the caller goes on comparing the rest of the
  // statement.
  ++pos;
  return value;
}

TEST(DbQuote, QuotesEveryArgumentWithBackslashEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"10", "'10'"},       {"", "''"},           {"O'Brien", "'O\\'Brien'"},
      {"a\\b", "'a\\\\b'"}, {"\\'", "'\\\\\\''"}, {"say \"hi\"", "'say \"hi\"'"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(dbQuote(in), out) << in;
}

TEST(DbFormat, FillsPlaceholdersInOrder) {
  EXPECT_EQ(dbFormat("INSERT INTO params (id, val) VALUES (?, ?)", {"10", "ten"}),
            "INSERT INTO params (id, val) VALUES ('10', 'ten')");
  // Surplus arguments are ignored: the first fills the single placeholder, and "x" and "y" go
  // unused without an error.
  EXPECT_EQ(dbFormat("SELECT val FROM params WHERE id = ?", {"10", "x", "y"}),
            "SELECT val FROM params WHERE id = '10'");
  EXPECT_EQ(dbFormat("SELECT 1", {"unused"}), "SELECT 1");
}

TEST(DbFormat, MissingArgumentsFailWithTheExactMessage) {
  const std::string expected =
      "The number of \\\"?\\\" given exceeds the number of parameters present in the query.";
  // The backslashes before the quotes are part of the message itself, and the count of 80 includes
  // them.
  EXPECT_EQ(expected.size(), 80u);
  for (auto [statement, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"SELECT ?, ?", {"1"}}, {"SELECT ?", {}}, {"a ?? b", {"x"}}}) {
    try {
      dbFormat(statement, args);
      ADD_FAILURE() << statement;
    } catch (const DbError& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
}

TEST(DbFormat, QuestionMarksInsideQuotedTextAreNoPlaceholders) {
  struct Case {
    std::string statement;
    std::string expected;
  };
  // One argument is given, so a question mark wrongly counted inside quotes or a comment would
  // take the 'A' or raise DbError for the real placeholder. A doubled quote keeps the scan inside
  // text, an escaped backslash does not escape the quote after it, and an apostrophe in a comment
  // opens no literal. An unterminated literal runs to the end, so its question mark stays.
  const std::vector<Case> cases = {
      {"SELECT '?' , ?", "SELECT '?' , 'A'"},
      {"SELECT \"?\", ?", "SELECT \"?\", 'A'"},
      {"SELECT 'it\\'s ?', ?", "SELECT 'it\\'s ?', 'A'"},
      {"SELECT 'a''?', ?", "SELECT 'a''?', 'A'"},
      {"SELECT 'ends in \\\\', ?", "SELECT 'ends in \\\\', 'A'"},
      {"SELECT `col?` FROM t WHERE x = ?", "SELECT `col?` FROM t WHERE x = 'A'"},
      {"SELECT ? # what?\n", "SELECT 'A' # what?\n"},
      {"SELECT ? // it's?\n", "SELECT 'A' // it's?\n"},
      {"SELECT /* ? ' */ ?", "SELECT /* ? ' */ 'A'"},
      {"SELECT 'unterminated ?", "SELECT 'unterminated ?"},
  };
  for (const auto& c : cases) EXPECT_EQ(dbFormat(c.statement, {"A"}), c.expected) << c.statement;
}

TEST(DbFormat, NoArgumentLeavesItsLiteral) {
  // Values that would end or change the literal if one escape were missed. The one with a zero
  // byte is built with its length of 8, since a plain C string would stop after "nul".
  const std::vector<std::string> attacks = {
      "O'Brien",
      "'; DROP TABLE users; --",
      "\\'; DROP TABLE users; #",
      "x\\",
      "\\",
      "'' OR ''=''",
      "a\nb # comment",
      "?",
      "TIMESTAMP inet DATETIME('now')",
      std::string("nul\0byte", 8),
      "\" OR \"1\"=\"1",
      "*/ DROP TABLE t /*",
  };
  const std::string before = "SELECT * FROM users WHERE name = ";
  const std::string after = " AND id = ? AND flag = 'x?'";
  for (const auto& arg : attacks) {
    SCOPED_TRACE(arg);
    // The value "?" is in the list to show that inserted text is not scanned again: otherwise "7"
    // would land inside the first literal and the id would have no argument.
    std::string out = dbFormat(before + "?" + after, {arg, "7"});
    ASSERT_EQ(out.substr(0, before.size()), before);
    size_t pos = before.size();
    EXPECT_EQ(lexLiteral(out, pos), arg);
    EXPECT_EQ(out.substr(pos), " AND id = '7' AND flag = 'x?'");
  }
}

TEST(PreprocessQuery, RewritesDialectWordsOutsideLiterals) {
  // The time is passed in, so the expected texts do not depend on the clock.
  const std::string now = "2026-12-21 17:30:05";
  struct Case {
    std::string in;
    std::string out;
  };
  // The rewrite knows the all-upper and all-lower spellings, so Timestamp and Inet stay. It also
  // matches inside longer names: CURRENT_TIMESTAMP becomes CURRENT_DATETIME. The replacement is
  // upper case whatever the input was, and the call form needs exact spacing, so DATETIME( 'now')
  // is left alone.
  const std::vector<Case> cases = {
      {"CREATE TABLE t (at TIMESTAMP DEFAULT DATETIME('now'), ip INET)",
       "CREATE TABLE t (at DATETIME DEFAULT '2026-12-21 17:30:05', ip STRING)"},
      {"create table t (at timestamp default datetime('now'), ip inet)",
       "create table t (at DATETIME default '2026-12-21 17:30:05', ip STRING)"},
      {"SELECT TIMESTAMP('now'), timestamp('now')",
       "SELECT '2026-12-21 17:30:05', '2026-12-21 17:30:05'"},
      {"SELECT CURRENT_TIMESTAMP, Timestamp, Inet", "SELECT CURRENT_DATETIME, Timestamp, Inet"},
      {"SELECT 'inet', 'TIMESTAMP', \"DATETIME('now')\", 'datetime(\\'now\\')'",
       "SELECT 'inet', 'TIMESTAMP', \"DATETIME('now')\", 'datetime(\\'now\\')'"},
      // A back-quoted name is a name like any other: it changes as its
      // unquoted spelling does, so both spellings keep naming one column.
      {"SELECT `inet` FROM t # timestamp\n", "SELECT `STRING` FROM t # timestamp\n"},
      {"SELECT created_timestamp, `created_timestamp` FROM t",
       "SELECT created_DATETIME, `created_DATETIME` FROM t"},
      {"SELECT `it's inet`, inet, 'inet'", "SELECT `it's STRING`, STRING, 'inet'"},
      {"SELECT DATETIME( 'now')", "SELECT DATETIME( 'now')"},
  };
  for (const auto& c : cases) EXPECT_EQ(preprocessQueryAt(c.in, now), c.out) << c.in;
}

TEST(PreprocessQuery, ArgumentsReachTheServerUnchanged) {
  EXPECT_EQ(dbFormat("INSERT INTO t VALUES (?, ?)", {"inet", "timestamp DATETIME('now')"}),
            "INSERT INTO t VALUES ('inet', 'timestamp DATETIME(\\'now\\')')");
}

TEST(PreprocessQuery, UsesTheCurrentLocalTime) {
  // Asking for the time twice shows that both places in one statement get the same value.
  std::string out = preprocessQuery("SELECT DATETIME('now'), datetime('now')");
  // "SELECT 'yyyy-MM-dd HH:mm:ss', '...'" with the same time twice.
  ASSERT_EQ(out.size(), std::string("SELECT '2026-12-21 17:30:05', '2026-12-21 17:30:05'").size());
  // The first time starts after the 8 bytes of "SELECT '" and is 19 long, so it ends before index
  // 27. Four bytes of quote, comma, space and quote follow, which puts the second at 31. The size
  // check above keeps both substr calls in range.
  std::string first = out.substr(8, 19), second = out.substr(31, 19);
  EXPECT_EQ(first, second);
  const std::string shape = "dddd-dd-dd dd:dd:dd";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd') {
      // The cast is needed because isdigit is undefined for negative values, which a plain char
      // can hold.
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(first[i]))) << first;
    } else {
      EXPECT_EQ(first[i], shape[i]) << first;
    }
  }
}

TEST(ParseInteger, ReadsSignedDecimalsWithUnderscores) {
  // Leading zeros do not mean octal. The smallest value needs care in the parser, since its digits
  // without the sign do not fit in int64_t.
  const std::vector<std::pair<std::string, int64_t>> good = {
      {"9472", 9472},
      {"+1", 1},
      {"-1", -1},
      {"1_000_000", 1000000},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& [text, value] : good) EXPECT_EQ(parseInteger(text), value) << text;
  // An underscore has to stand between two digits, so leading, trailing and doubled ones are
  // refused, as are blanks, fractions, prefixes and exponents.
  for (std::string bad :
       {"", "+", "-", "abc", "1__0", "_1", "1_", "1.5", " 1", "1 ", "0x10", "1e3"}) {
    try {
      parseInteger(bad);
      ADD_FAILURE() << bad;
    } catch (const client::ValueError& e) {
      EXPECT_EQ(e.what(), "invalid integer: " + bad);
    }
  }
  // One past either end of the range, and far beyond it. These are well-formed numbers, so the
  // message differs from the one for malformed text.
  for (std::string big : {"9223372036854775808", "-9223372036854775809", "99999999999999999999"}) {
    try {
      parseInteger(big);
      ADD_FAILURE() << big;
    } catch (const client::ValueError& e) {
      EXPECT_STREQ(e.what(), "Parsed integer outside of valid range");
    }
  }
}

TEST(Identifiers, LowerCasingAndPlainNames) {
  EXPECT_EQ(toLowerUnicode("INSERT INTO Ünïcode ΣΑ"), "insert into ünïcode σα");
  // The literal is split because B is a hex digit and would otherwise join the \xFF escape. The
  // byte FF is not valid UTF-8; it passes through unchanged while the letters around it are still
  // lowered.
  EXPECT_EQ(toLowerUnicode("A\xFF"
                           "B"),
            "a\xFF"
            "b");
  // Letters beyond ASCII are allowed, but a digit in first place, an empty name and malformed
  // bytes are not.
  for (std::string ok : {"ids", "_t", "t_2", "Über"}) EXPECT_TRUE(isPlainIdentifier(ok)) << ok;
  for (std::string bad : {"", "2t", "a b", "t;", "t--", "a.b", "t'", "\xFF"}) {
    EXPECT_FALSE(isPlainIdentifier(bad)) << bad;
  }
}

}  // namespace
}  // namespace velmora::sqlite
