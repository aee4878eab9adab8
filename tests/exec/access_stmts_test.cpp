// Answers of the user, policy, grant and SET statements, and passwords that
// never reach the store in the clear.
#include <gtest/gtest.h>

#include "db_fixture.h"

namespace velmora::testing {
namespace {

class AccessStatementsTest : public DatabaseTest {
 protected:
  AccessStatementsTest() : DatabaseTest("access") {}
};

// The cases run in order against one database, so each may build on the state left by those before
// it: DROP POLICY removes the policy p created just above, and REVOKE takes back the grant to u.
TEST_F(AccessStatementsTest, Answers) {
  struct Case {
    const char* sql;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {"CREATE USER u WITH PASSWORD 'hunter2'", "CREATE USER u"},
           {"CREATE USER v", "CREATE USER v"},
           {"DROP USER nobody", "DROP USER nobody"},
           {"CREATE POLICY p ON t USING (a = 1)", "CREATE POLICY p"},
           {"DROP POLICY p ON t", "DROP POLICY p"},
           {"ALTER TABLE t ENABLE ROW LEVEL SECURITY", "ENABLE ROW LEVEL SECURITY on t"},
           {"ALTER TABLE t DISABLE ROW LEVEL SECURITY", "DISABLE ROW LEVEL SECURITY on t"},
           {"GRANT select ON t TO u", "GRANT SELECT ON t TO u"},
           {"REVOKE SELECT ON t FROM u", "REVOKE SELECT ON t FROM u"},
           {"SET app.depth = 5", "SET app.depth = 5"},
       }) {
    ExecResult r = run(c.sql);
    EXPECT_TRUE(r.success) << c.sql << ": " << r.message;
    EXPECT_EQ(r.message, c.message) << c.sql;
  }
  // Settings are kept as text, so the number 5 reads back as the string "5".
  EXPECT_EQ(ctx_->settings.at("app.depth"), "5");
  EXPECT_FALSE(store_->get("_schema:grants:t:SELECT:u").first);
}

TEST_F(AccessStatementsTest, PasswordsStayOutOfTheStore) {
  ASSERT_TRUE(run("CREATE USER u WITH PASSWORD 'hunter2'").success);
  // This must be a copy, since the second CREATE USER succeeds and replaces the hash held for u.
  std::string first = ctx_->users.at("u").passwordHash;
  ASSERT_TRUE(run("CREATE USER u WITH PASSWORD 'hunter2'").success);
  EXPECT_NE(ctx_->users.at("u").passwordHash, first);  // a fresh salt each time
  EXPECT_TRUE(isPasswordHashText(first));
  for (const auto& [k, v] : store_->scanPrefix("_schema:")) EXPECT_EQ(v.find("hunter2"), std::string::npos) << k;
  auto [found, entry] = store_->get("_schema:users:u");
  ASSERT_TRUE(found);
  // The stored entry must carry the second hash, matching the user in memory.
  EXPECT_NE(entry.find(ctx_->users.at("u").passwordHash), std::string::npos);
}

}  // namespace
}  // namespace velmora::testing
