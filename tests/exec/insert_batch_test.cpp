// The rows of one INSERT reach the store in batches: a process that dies
// before the statement is acknowledged keeps none of its rows, one killed
// after keeps all; a log write that fails keeps whole batches of the
// statement in statement order; indexes agree with what is stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sql_script.h"
#include "velmoradb/exec/rows/row_values.h"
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

// `extra` is one more statement run after the table is made.
void setUpTable(ScriptDatabase& db, const std::string& extra = "") {
  ASSERT_TRUE(db.run("CREATE TABLE t (id INT PRIMARY KEY, pad TEXT, emb VECTOR(2))").success);
  ASSERT_TRUE(db.run("CREATE INDEX t_pad ON t (pad)").success);
  if (!extra.empty()) ASSERT_TRUE(db.run(extra).success);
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

// The process dies while the third record of the statement is logged: two
// whole records of it are in the log, yet without its last one none counts.
// Rows reach the store in batches, or one by one where a vector index is.
TEST(InsertBatch, CrashWhileLoggingKeepsNoRowOfTheStatement) {
  for (const std::string extra : {"", "CREATE INDEX ON t (emb) USING HNSW"}) {
    std::string dir = freshTempDir("insbatch-crash");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      {
        ScriptDatabase db(dir);
        setUpTable(db, extra);
        LogWriteTrap trap(3, true);
        setFileOps(&trap);
        db.run(bigInsert());
      }
      _exit(7);  // the trap never fired
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0)
        << "the statement finished before its third record: " << extra;

    ScriptDatabase db(dir);
    EXPECT_EQ(storedPrefix(db), 0) << extra;
    db.close();
    std::filesystem::remove_all(dir);
  }
}

// One INSERT of more than three batches, killed at random moments from its
// start to past its acknowledgement: after each reopen the table holds none
// of the statement's rows or all of them, all when it was acknowledged.
TEST(InsertBatch, KilledAtRandomMomentsKeepsAllRowsOrNone) {
  constexpr int kCycles = 16;
  constexpr int kWideRows = 200;
  const std::string widePad(20000, 'w');
  std::string sql = "INSERT INTO t (id, pad) VALUES ";
  for (int i = 0; i < kWideRows; ++i)
    sql += (i ? ", (" : "(") + std::to_string(kFirstId + i) + ", '" + widePad + "')";
  std::string dir = freshTempDir("insbatch-kill");
  {
    ScriptDatabase db(dir);
    setUpTable(db);
  }
  std::mt19937 rng(2812);
  double statementMicros = 0;  // measured by the first cycle, which is not killed early
  int none = 0, all = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      ScriptDatabase db(dir);
      char c = 's';
      if (write(fds[1], &c, 1) != 1) _exit(2);
      c = db.run(sql).success ? 'a' : 'f';
      if (write(fds[1], &c, 1) != 1) _exit(2);
      pause();
      _exit(0);
    }
    ::close(fds[1]);
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    const auto start = std::chrono::steady_clock::now();
    if (cycle == 0) {
      ASSERT_EQ(read(fds[0], &c, 1), 1);
      statementMicros =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count();
    } else {
      // Moments spread over the statement's run, each at a random point of
      // its own stretch; the last cycle waits well past the end.
      const double stretch = 1.1 * statementMicros / (kCycles - 2);
      std::uniform_real_distribution<double> within(0, stretch);
      const double at =
          cycle == kCycles - 1 ? 3 * statementMicros : (cycle - 1) * stretch + within(rng);
      std::this_thread::sleep_for(std::chrono::microseconds(int64_t(at)));
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    const bool acknowledged = read(fds[0], &c, 1) == 1 && c == 'a';
    ::close(fds[0]);

    ScriptDatabase db(dir);
    ExecResult r = db.run("SELECT COUNT(*) AS n FROM t WHERE id >= " + std::to_string(kFirstId));
    ASSERT_TRUE(r.success) << r.message;
    const int n = std::stoi(valueToString(r.rows.at(0).at("n")));
    EXPECT_TRUE(n == 0 || n == kWideRows) << "cycle " << cycle << ": " << n << " rows";
    if (acknowledged) {
      EXPECT_EQ(n, kWideRows) << "cycle " << cycle;
    }
    ExecResult small = db.run("SELECT COUNT(*) AS n FROM t WHERE id < " + std::to_string(kFirstId));
    EXPECT_EQ(valueToString(small.rows.at(0).at("n")), "3");
    (n == 0 ? none : all) += 1;
    if (n > 0) {
      ASSERT_TRUE(db.run("DELETE FROM t WHERE id >= " + std::to_string(kFirstId)).success);
    }
  }
  // Kills landed both before and after the statement's end.
  EXPECT_GT(none, 0);
  EXPECT_GT(all, 1);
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
