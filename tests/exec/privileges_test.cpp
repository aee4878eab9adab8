// Write privileges from grant and row-level security markers, and the WITH
// CHECK policy test of new rows.
#include "velmoradb/exec/write/privileges.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "velmoradb/exec/execute.h"
#include "velmoradb/exec/operators/table_scan.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

NodePtr expr(const std::string& text) {
  return parse("SELECT " + text)->stmts()[0]->selResult()[0];
}

class PrivilegesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-privileges-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ctx_ = newExecutionContext(newLSMTree(dir_, 4 << 20));
    ctx_->users["root"].superuser = true;
    ctx_->users["bob"].name = "bob";
  }
  void TearDown() override {
    ctx_->lsm->close();
    std::filesystem::remove_all(dir_);
  }
  void policy(const std::string& command, const std::string& withCheck = "") {
    Policy p;
    p.table = "t";
    p.command = command;
    if (!withCheck.empty()) p.withCheck = expr(withCheck);
    ctx_->policies["t"].push_back(p);
  }
  bool may(const std::string& privilege) { return hasPrivilege(ctx_, "t", privilege); }

  std::string dir_;
  ExecutionContextPtr ctx_;
};

TEST_F(PrivilegesTest, GrantsPoliciesAndRowLevelSecurity) {
  EXPECT_TRUE(may("INSERT"));  // no current user
  ctx_->currentUser = "root";
  EXPECT_TRUE(may("DELETE"));
  ctx_->currentUser = "ghost";  // unknown to the catalog: no flags, no grants
  EXPECT_FALSE(may("INSERT"));

  ctx_->currentUser = "bob";
  EXPECT_FALSE(may("INSERT"));
  ctx_->lsm->put("_schema:grants:t:INSERT:bob", "granted");
  EXPECT_TRUE(may("INSERT"));
  EXPECT_FALSE(may("UPDATE"));  // the grant is per privilege
  ctx_->lsm->put("_schema:rls:t", "enabled");
  EXPECT_FALSE(may("INSERT"));  // row-level security without a policy refuses
  ctx_->lsm->del("_schema:rls:t");
  EXPECT_TRUE(may("INSERT"));

  policy("SELECT");
  EXPECT_FALSE(may("INSERT"));
  policy("ALL");
  EXPECT_TRUE(may("INSERT"));
  ctx_->lsm->del("_schema:grants:t:INSERT:bob");
  EXPECT_FALSE(may("INSERT"));
}

TEST_F(PrivilegesTest, WithCheckPolicies) {
  policy("INSERT", "n > 10");
  policy("UPDATE", "n > 100");
  policy("ALL", "n < 1000");
  policy("DELETE");
  auto row = [](const char* n) { return ValueRow{{"n", Value::ofString(n)}}; };

  EXPECT_TRUE(checkInsertPolicy(ctx_, "t", row("5")));  // no current user
  ctx_->currentUser = "root";
  EXPECT_TRUE(checkInsertPolicy(ctx_, "t", row("5")));
  ctx_->currentUser = "bob";
  EXPECT_FALSE(checkInsertPolicy(ctx_, "t", row("5")));
  EXPECT_TRUE(checkInsertPolicy(ctx_, "t", row("50")));     // the UPDATE policy is not consulted
  EXPECT_FALSE(checkInsertPolicy(ctx_, "t", row("5000")));  // the ALL policy is
  EXPECT_FALSE(checkInsertPolicy(ctx_, "t", ValueRow{}));   // NULL refuses
  EXPECT_FALSE(checkWithCheckPolicies(ctx_, "t", "UPDATE", row("50")));
  EXPECT_TRUE(checkWithCheckPolicies(ctx_, "t", "UPDATE", row("500")));
  EXPECT_TRUE(checkInsertPolicy(ctx_, "other", row("5")));  // no policies
}

// The statement being run may hold a WITH result, bound view or outer row
// named like a table a policy reads; the policy reads the stored table all
// the same, and the caller's state is back afterwards.
TEST_F(PrivilegesTest, PolicyExpressionsReadTheStoredTables) {
  for (const char* sql : {"CREATE TABLE allowed (v TEXT PRIMARY KEY)", "INSERT INTO allowed (v) VALUES ('50')"})
    ASSERT_TRUE(executeQuery(ctx_, parse(sql)).success) << sql;
  ctx_->lsm->put("_schema:grants:allowed:SELECT:bob", "granted");
  ctx_->lsm->put("_schema:grants:t:SELECT:bob", "granted");
  policy("INSERT", "n IN (SELECT v FROM allowed)");
  Policy reading;
  reading.table = "t";
  reading.command = "SELECT";
  reading.using_ = expr("EXISTS (SELECT 1 FROM allowed WHERE v = n)");
  ctx_->policies["t"].push_back(reading);
  ctx_->currentUser = "bob";
  ctx_->cteResults["allowed"] = {ValueRow{{"v", Value::ofString("5")}}};
  ctx_->outerRow["n"] = "50";
  auto row = [](const char* n) { return ValueRow{{"n", Value::ofString(n)}}; };

  struct Case {
    const char* n;
    bool passes;
  };
  for (const Case& c : {Case{"5", false}, Case{"50", true}}) {
    EXPECT_EQ(checkInsertPolicy(ctx_, "t", row(c.n)), c.passes) << c.n;
    EXPECT_EQ(passesPolicy(ctx_, "t", "SELECT", row(c.n)), c.passes) << c.n;
  }
  ASSERT_EQ(ctx_->cteResults.count("allowed"), 1u);
  EXPECT_EQ(ctx_->cteResults["allowed"].size(), 1u);
  EXPECT_EQ(ctx_->outerRow["n"], "50");
}

}  // namespace
}  // namespace velmora
