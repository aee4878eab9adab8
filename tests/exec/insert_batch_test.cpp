// The rows of one INSERT reach the store in batches: a process that dies
// while a batch is being logged, or a log write that fails, keeps whole
// batches of the statement in statement order and every acknowledged
// statement; indexes agree with what is stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "sql_script.h"
#include "velmoradb/exec/row_values.h"
#include "velmoradb/storage/fileops.h"

namespace velmora::testing {
namespace {

// Counts writes to the live log once armed; at write number `stopAt` it
// either ends the process after handing over half the bytes (a crash that
// tears the record) or fails the write.
class LogWriteTrap : public FileOps {
 public:
  LogWriteTrap(int stopAt, bool crash) : stopAt_(stopAt), crash_(crash) {}
  ssize_t write(int fd, const void* buf, size_t n) override {
    if (isLiveLog(fd) && ++seen_ == stopAt_) {
      if (crash_) {
        if (n > 1) FileOps::write(fd, buf, n / 2);
        _exit(0);
      }
      errno = EIO;
      return -1;
    }
    return FileOps::write(fd, buf, n);
  }
  int seen() const { return seen_; }

 private:
  static bool isLiveLog(int fd) {
    char path[512];
    ssize_t len = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    if (len <= 0) return false;
    std::string p(path, size_t(len));
    return p.size() >= 7 && p.compare(p.size() - 7, 7, "wal.log") == 0;
  }
  int stopAt_;
  bool crash_;
  int seen_ = 0;
};

constexpr int kFirstId = 1000;
constexpr int kRows = 4000;
const std::string kPad(900, 'p');

std::string bigInsert() {
  std::string sql = "INSERT INTO t (id, pad) VALUES ";
  for (int i = 0; i < kRows; ++i) sql += (i ? ", (" : "(") + std::to_string(kFirstId + i) + ", '" + kPad + "')";
  return sql;
}

void setUpTable(ScriptDatabase& db) {
  ASSERT_TRUE(db.run("CREATE TABLE t (id INT PRIMARY KEY, pad TEXT)").success);
  ASSERT_TRUE(db.run("CREATE INDEX t_pad ON t (pad)").success);
  ASSERT_EQ(db.run("INSERT INTO t (id, pad) VALUES (1, 'a'), (2, 'b'), (3, 'c')").affectedRows, 3);
}

// The ids of the big statement that are stored, checked to be a prefix of
// its rows; the acknowledged small rows (ids below kFirstId) must all be there.
int storedPrefix(ScriptDatabase& db, int smallRows = 3) {
  ExecResult r = db.run("SELECT id, pad FROM t ORDER BY id");
  EXPECT_TRUE(r.success) << r.message;
  std::vector<int> big;
  int small = 0;
  for (const auto& row : r.rows) {
    int id = std::stoi(valueToString(row.at("id")));
    if (id < kFirstId) {
      ++small;
      continue;
    }
    EXPECT_EQ(valueToString(row.at("pad")), kPad) << id;
    big.push_back(id);
  }
  EXPECT_EQ(small, smallRows);
  for (size_t i = 0; i < big.size(); ++i) EXPECT_EQ(big[i], kFirstId + int(i)) << "not a prefix";
  // The index finds exactly the stored rows.
  ExecResult viaIndex = db.run("SELECT COUNT(*) AS n FROM t WHERE pad = '" + kPad + "'");
  EXPECT_TRUE(viaIndex.success) << viaIndex.message;
  if (viaIndex.success) {
    EXPECT_EQ(valueToString(viaIndex.rows.at(0).at("n")), std::to_string(big.size()));
  }
  return int(big.size());
}

TEST(InsertBatch, CrashWhileLoggingKeepsWholeBatchesAndAcknowledgedRows) {
  std::string dir = freshTempDir("insbatch-crash");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    {
      ScriptDatabase db(dir);
      setUpTable(db);
      LogWriteTrap trap(3, true);
      setFileOps(&trap);
      db.run(bigInsert());
    }
    _exit(7);  // the trap never fired
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the statement finished before its third batch";

  ScriptDatabase db(dir);
  const int kept = storedPrefix(db);
  // Two whole batches (hundreds of rows each) were logged before the torn
  // third one.
  EXPECT_GT(kept, 200);
  EXPECT_LT(kept, kRows);
  db.close();
  std::filesystem::remove_all(dir);
}

TEST(InsertBatch, FailedLogWriteFailsTheStatementAndKeepsWholeBatches) {
  std::string dir = freshTempDir("insbatch-fail");
  int kept = 0;
  {
    ScriptDatabase db(dir);
    setUpTable(db);
    {
      LogWriteTrap trap(2, false);
      setFileOps(&trap);
      ExecResult r = db.run(bigInsert());
      setFileOps(nullptr);
      EXPECT_FALSE(r.success);
      EXPECT_GE(trap.seen(), 2);
    }
    kept = storedPrefix(db);
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, kRows);
    // A later statement goes on from there.
    EXPECT_EQ(db.run("INSERT INTO t (id, pad) VALUES (4, 'd')").affectedRows, 1);
    db.reopen();
    EXPECT_EQ(storedPrefix(db, 4), kept);
  }
  std::filesystem::remove_all(dir);
}

// Rows of a table without a primary key take hidden row numbers in a batch
// as they do one by one; a second statement numbers on after the first.
TEST(InsertBatch, NumberedRowsInBatches) {
  std::string dir = freshTempDir("insbatch-numbered");
  {
    ScriptDatabase db(dir);
    ASSERT_TRUE(db.run("CREATE TABLE n (v TEXT)").success);
    std::string sql = "INSERT INTO n (v) VALUES ";
    for (int i = 0; i < 3000; ++i) sql += (i ? ", ('" : "('") + kPad + std::to_string(i) + "')";
    EXPECT_EQ(db.run(sql).affectedRows, 3000);
    EXPECT_EQ(db.run(sql).affectedRows, 3000);
    db.reopen();
    ExecResult r = db.run("SELECT COUNT(*) AS c, COUNT(DISTINCT v) AS d FROM n");
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(valueToString(r.rows.at(0).at("c")), "6000");
    EXPECT_EQ(valueToString(r.rows.at(0).at("d")), "3000");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora::testing
