// Tests of extractSQL on fenced, unfenced and chatty generated answers.
#include <gtest/gtest.h>

#include "velmoradb/ai/llm.h"

namespace velmora::ai {
namespace {

// Feeds extractSQL typical model answers and compares the SQL text it cuts out. An sql fence in
// any letter case is preferred, then a bare fence, then the text from the first keyword found.
// White space and semicolons are trimmed from the ends of the result.
TEST(ExtractSqlTest, Answers) {
  // SELECT is looked for in the whole text before INSERT, so "INSERT INTO t SELECT * FROM s" loses
  // its front. A semicolon followed by more text stays, as in "SELECT a FROM b; -- all rows".
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"sql fence", "```sql\nSELECT 1;\n```", "SELECT 1"},
      {"SQL fence", "Here:\n```SQL\nselect * from t\n```\nDone", "select * from t"},
      {"bare fence", "```\n  UPDATE t SET a = 1;;\n```", "UPDATE t SET a = 1"},
      {"bare fence with sql word", "``` Sql\nDELETE FROM t\n```", "DELETE FROM t"},
      {"unclosed fence", "Try this: ```sql\nSELECT a FROM b; -- all rows",
       "SELECT a FROM b; -- all rows"},
      {"sql fence wins over earlier bare one", "```\nexplain\n```\n```sql\nSELECT 2\n```",
       "SELECT 2"},
      {"chatty prefix and suffix", "Sure! The query is: SELECT name FROM users; It lists names.",
       "SELECT name FROM users; It lists names."},
      {"select found before insert", "INSERT INTO t SELECT * FROM s", "SELECT * FROM s"},
      {"keyword in any case", "you want cReAtE TABLE x (a INT)", "cReAtE TABLE x (a INT)"},
      {"no keyword", "  \t I cannot answer that;; \n", "I cannot answer that"},
      {"only semicolons", " ;;; ", ""},
      {"empty", "", ""},
      {"white space only", " \v\f\r\n", ""},
      {"lone marker", "```", ""},
      {"keyword inside a word", "selected rows", "selected rows"},
  };
  for (const Case& c : cases) EXPECT_EQ(extractSQL(c.input), c.expected) << c.name;
}

}  // namespace
}  // namespace velmora::ai
