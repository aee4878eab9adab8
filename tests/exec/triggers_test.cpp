// Firing triggers: which triggers run, in which order, and how the failures
// of their bodies reach the statement that fired them.
#include "velmoradb/exec/write/triggers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "velmoradb/core/errors.h"
#include "velmoradb/query/ast.h"

namespace velmora {
namespace {

class TriggersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-triggers-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ctx_ = newExecutionContext(newLSMTree(dir_, 4 << 20));
    ctx_->tables["t"].name = "t";
    // Bodies write into "log": a table outside the catalog, keyed by its first column.
  }
  void TearDown() override {
    ctx_->lsm->close();
    std::filesystem::remove_all(dir_);
  }
  void trigger(const std::string& timing, const std::string& event, const std::string& body) {
    TriggerDef def;
    def.name = "tr" + std::to_string(ctx_->tables["t"].triggers.size());
    def.timing = timing;
    def.event = event;
    def.action = newNode(NodeKind::nkStringLit);
    def.action->strVal() = body;
    ctx_->tables["t"].triggers.push_back(def);
  }
  // Keys of the log rows the bodies wrote.
  std::vector<std::string> logged() {
    std::vector<std::string> keys;
    for (const auto& [k, v] : ctx_->lsm->scanPrefix("log.")) keys.push_back(k);
    return keys;
  }

  std::string dir_;
  ExecutionContextPtr ctx_;
};

TEST_F(TriggersTest, RunsMatchingTriggersInOrder) {
  trigger("before", "INSERT", "INSERT INTO log (k) VALUES ('before-insert')");
  trigger("after", "insert", "INSERT INTO log (k) VALUES ('after-insert')");
  trigger("after", "UPDATE", "INSERT INTO log (k) VALUES ('after-update')");
  trigger("instead of", "INSERT", "INSERT INTO log (k) VALUES ('instead')");
  // Only the first statement of a body runs.
  trigger("after", "INSERT",
          "INSERT INTO log (k) VALUES ('second-body'); INSERT INTO log (k) VALUES ('never')");

  fireTriggers(ctx_, "t", "after", "insert");
  EXPECT_EQ(logged(), (std::vector<std::string>{"log.k=after-insert", "log.k=second-body"}));
  fireTriggers(ctx_, "t", "before", "insert");
  fireTriggers(ctx_, "nosuch", "after", "insert");  // a table outside the catalog has none
  EXPECT_EQ(logged(), (std::vector<std::string>{"log.k=after-insert", "log.k=before-insert",
                                                "log.k=second-body"}));
}

TEST_F(TriggersTest, BodyFailures) {
  // A body that answers a failed result goes unnoticed.
  trigger("after", "INSERT", "DROP TABLE nosuch");
  trigger("after", "INSERT", "INSERT INTO log (k) VALUES ('ran')");
  EXPECT_NO_THROW(fireTriggers(ctx_, "t", "after", "insert"));
  EXPECT_EQ(logged(), (std::vector<std::string>{"log.k=ran"}));

  // A body that does not parse ends the firing at once with the parse error.
  ctx_->lsm->del("log.k=ran");
  ctx_->tables["t"].triggers.insert(ctx_->tables["t"].triggers.begin(), TriggerDef{});
  ctx_->tables["t"].triggers.front().timing = "after";
  ctx_->tables["t"].triggers.front().event = "insert";
  ctx_->tables["t"].triggers.front().action = newNode(NodeKind::nkStringLit);
  ctx_->tables["t"].triggers.front().action->strVal() = "INSERT INTO (";
  EXPECT_THROW(fireTriggers(ctx_, "t", "after", "insert"), ValueError);
  EXPECT_TRUE(logged().empty());
}

TEST_F(TriggersTest, SelfFiringTriggerStopsAtTheNestingBound) {
  // Each body inserts into t through the statement executor, which fires the
  // trigger again.
  trigger("after", "INSERT", "INSERT INTO t (k) VALUES ('again')");
  EXPECT_THROW(fireTriggers(ctx_, "t", "after", "insert"), ValueError);
  EXPECT_EQ(ctx_->statementDepth, 0);
}

}  // namespace
}  // namespace velmora
