// Random INSERT, UPDATE and DELETE statements with BEGIN, COMMIT and ROLLBACK
// on one context, checked after every statement against a plain map model;
// the database is reopened after commits, and a process killed inside a
// transaction leaves exactly the committed rows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>

#include "sql_script.h"
#include "velmoradb/exec/rows/row_values.h"

namespace velmora::testing {
namespace {

using Model = std::map<int, int>;  // id -> n

struct Step {
  std::string sql;
  bool ok = true;
};

// Drives the model by one random statement and answers it with the outcome
// the engine must give.
class ModelDriver {
 public:
  explicit ModelDriver(uint32_t seed) : rng_(seed) {}

  Step next() {
    Model& view = txn_ ? *txn_ : committed_;
    int pick = int(rng_() % 100);
    int id = int(rng_() % 12);
    int k = int(rng_() % 5) + 1;
    if (pick < 8) {
      if (txn_) committed_ = *txn_;
      txn_ = committed_;
      return {"BEGIN"};
    }
    if (pick < 14) {
      if (!txn_) return {"COMMIT", false};
      committed_ = *txn_;
      txn_.reset();
      return {"COMMIT"};
    }
    if (pick < 19) {
      bool open = txn_.has_value();
      txn_.reset();
      return {"ROLLBACK", open};
    }
    if (pick < 45) {
      bool fresh = !view.count(id);
      if (fresh) view[id] = k;
      return {"INSERT INTO m (id, n) VALUES (" + std::to_string(id) + ", " + std::to_string(k) + ")", fresh};
    }
    if (pick < 60) {
      if (view.count(id)) view[id] += k;
      return {"UPDATE m SET n = n + " + std::to_string(k) + " WHERE id = " + std::to_string(id)};
    }
    if (pick < 70) {
      for (auto& [key, n] : view)
        if (n > k) n -= 1;
      return {"UPDATE m SET n = n - 1 WHERE n > " + std::to_string(k)};
    }
    if (pick < 80) {
      // Moves a row to a free key; refused when the key is taken.
      int to = id + 12;
      if (!view.count(id)) return {"UPDATE m SET id = " + std::to_string(to) + " WHERE id = " + std::to_string(id)};
      bool free = !view.count(to);
      if (free) {
        view[to] = view[id];
        view.erase(id);
      }
      return {"UPDATE m SET id = " + std::to_string(to) + " WHERE id = " + std::to_string(id), free};
    }
    if (pick < 93) {
      view.erase(id);
      return {"DELETE FROM m WHERE id = " + std::to_string(id)};
    }
    for (auto it = view.begin(); it != view.end();) it = it->second >= k + 3 ? view.erase(it) : std::next(it);
    return {"DELETE FROM m WHERE n >= " + std::to_string(k + 3)};
  }

  const Model& visible() const { return txn_ ? *txn_ : committed_; }
  const Model& committed() const { return committed_; }
  bool inTransaction() const { return txn_.has_value(); }

 private:
  std::mt19937 rng_;
  Model committed_;
  std::optional<Model> txn_;
};

Model readTable(ScriptDatabase& db) {
  Model m;
  ExecResult r = db.run("SELECT id, n FROM m");
  EXPECT_TRUE(r.success) << r.message;
  for (const auto& row : r.rows) m[std::stoi(valueToString(row.at("id")))] = std::stoi(valueToString(row.at("n")));
  return m;
}

// The statements of one seed up to `steps`; stops at the first mismatch.
::testing::AssertionResult drive(ScriptDatabase& db, ModelDriver& model, int steps) {
  for (int i = 0; i < steps; ++i) {
    Step s = model.next();
    ExecResult r = db.run(s.sql);
    if (r.success != s.ok)
      return ::testing::AssertionFailure() << "step " << i << ": " << s.sql << " answered " << r.success << " "
                                           << r.message;
    if (readTable(db) != model.visible()) return ::testing::AssertionFailure() << "step " << i << ": " << s.sql;
    // Reopen now and then outside a transaction: committed rows are stored.
    if (!model.inTransaction() && i % 37 == 36) {
      db.reopen();
      if (readTable(db) != model.committed())
        return ::testing::AssertionFailure() << "after reopen at step " << i;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(TxnModel, RandomStatementsMatchTheModel) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    std::string dir = freshTempDir("txnmodel");
    {
      ScriptDatabase db(dir);
      ASSERT_TRUE(db.run("CREATE TABLE m (id INT PRIMARY KEY, n INT)").success);
      ModelDriver model(seed);
      EXPECT_TRUE(drive(db, model, 300)) << "seed " << seed;
    }
    std::filesystem::remove_all(dir);
  }
}

// A child runs a seed until it is inside a transaction with writes, reports,
// and is killed; the reopened database holds exactly the committed rows.
TEST(TxnModel, KillInsideATransactionKeepsOnlyCommittedRows) {
  std::string dir = freshTempDir("txnkill");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const uint32_t seed = 7;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    char byte = 'n';
    {
      ScriptDatabase db(dir);
      ModelDriver model(seed);
      if (db.run("CREATE TABLE m (id INT PRIMARY KEY, n INT)").success && drive(db, model, 200)) {
        // Finish inside a transaction that has written something.
        db.run("BEGIN");
        db.run("INSERT INTO m (id, n) VALUES (99, 1)");
        db.run("DELETE FROM m WHERE id < 99");
        byte = 'y';
      }
      if (write(ready[1], &byte, 1) != 1) _exit(3);
      for (;;) pause();
    }
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(byte, 'y');

  ModelDriver model(seed);
  for (int i = 0; i < 200; ++i) model.next();
  // The last BEGIN commits what the seed left open.
  Model expected = model.visible();
  ScriptDatabase db(dir);
  EXPECT_EQ(readTable(db), expected);
  db.close();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora::testing
