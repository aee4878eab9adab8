// Crash harness: a child process writes to a store (puts, deletes and
// overwrites across memtable freezes, flushes and log rotations) and reports
// each acknowledged write over a pipe; the parent kills it with SIGKILL at a
// random moment, reopens the store and checks that every acknowledged write
// is there and no deleted key has come back. Some children only open and
// close the store over and over, without writes.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>

#include "test_util.h"
#include "velmoradb/storage/lsm.h"
#include "velmoradb/storage/wal.h"

namespace velmora {
namespace {

using namespace testing_util;

constexpr int64_t kBudget = 8192;
constexpr int kRounds = 16;
constexpr int kMaxOps = 400000;

struct WriteOp {
  std::string key;
  std::optional<std::string> value;  // none: delete
};

// The op sequence of one round, the same in child and parent.
WriteOp makeOp(uint32_t seed, int i) {
  std::mt19937 rng(seed ^ uint32_t(i) * 2654435761u);
  WriteOp op;
  op.key = "key" + std::to_string(rng() % 400);
  if (rng() % 5 == 0) return op;
  op.value = std::to_string(i) + ":" + std::string(rng() % 120, char('a' + rng() % 26));
  return op;
}

[[noreturn]] void runChild(const std::string& dir, uint32_t seed, int ackFd, bool onlyOpens) {
  int devnull = ::open("/dev/null", O_WRONLY);
  if (devnull >= 0) ::dup2(devnull, 1);
  setWalRotationSizeForTesting(16384);
  try {
    while (onlyOpens) newLSMTree(dir, kBudget)->close();
    auto t = newLSMTree(dir, kBudget);
    for (int i = 0; i < kMaxOps; ++i) {
      WriteOp op = makeOp(seed, i);
      if (op.value) {
        t->put(op.key, *op.value);
      } else {
        t->del(op.key);
      }
      if (::write(ackFd, &i, sizeof i) != sizeof i) ::_exit(3);
    }
  } catch (...) {
    ::_exit(2);
  }
  ::_exit(0);
}

TEST(CrashHarness, AcknowledgedWritesSurviveSigkill) {
  TempDir dir;
  std::mt19937 rng(20261221);
  std::map<std::string, std::string> state;  // what the store holds after the last check
  int killedMidway = 0;
  for (int round = 0; round < kRounds; ++round) {
    uint32_t seed = rng();
    // A random moment: after some hundreds of acknowledged writes (so
    // freezes, flushes and rotations are under way); at any time after the
    // start, opening and replay included; while the child only opens and
    // closes; or around the first flush after the open.
    int mode = round % 4;
    bool afterWrites = mode == 0 || mode == 3;
    bool onlyOpens = mode == 2;
    int ackTarget = mode == 3 ? 40 + int(rng() % 200) : 150 + int(rng() % 600);
    int sleepMicros = mode == 3   ? int(rng() % 400)
                      : mode == 0 ? int(rng() % 3000)
                                  : 5000 + int(rng() % 250000);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      runChild(dir.path(), seed, fds[1], onlyOpens);
    }
    ::close(fds[1]);
    int acked = 0, last = -1;
    while (afterWrites && acked < ackTarget && ::read(fds[0], &last, sizeof last) == sizeof last) {
      acked = last + 1;
    }
    ::usleep(useconds_t(sleepMicros));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Every acknowledgement written before the kill is still in the pipe.
    while (::read(fds[0], &last, sizeof last) == sizeof last) acked = last + 1;
    ::close(fds[0]);
    if (WIFSIGNALED(status)) {
      ++killedMidway;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child failed, round " << round;
    }
    // A child that only opened has written nothing, and neither the
    // acknowledged writes nor the one after them are in doubt.

    std::map<std::string, std::string> expected = state;
    for (int i = 0; i < acked; ++i) {
      WriteOp op = makeOp(seed, i);
      if (op.value) {
        expected[op.key] = *op.value;
      } else {
        expected.erase(op.key);
      }
    }
    // The write after the last acknowledged one may or may not have landed.
    WriteOp inflight = makeOp(seed, acked);

    ::testing::internal::CaptureStdout();
    auto t = newLSMTree(dir.path(), kBudget);
    ::testing::internal::GetCapturedStdout();
    std::map<std::string, std::string> found;
    for (auto& [k, v] : t->scanAll()) found[k] = v;
    if (!onlyOpens && acked < kMaxOps && found != expected) {
      std::map<std::string, std::string> alt = expected;
      if (inflight.value) {
        alt[inflight.key] = *inflight.value;
      } else {
        alt.erase(inflight.key);
      }
      ASSERT_EQ(found, alt) << "round " << round << ", " << acked << " writes acknowledged";
    } else {
      ASSERT_EQ(found, expected) << "round " << round << ", " << acked << " writes acknowledged";
    }
    for (const auto& [k, v] : found) ASSERT_EQ(t->get(k), std::make_pair(true, v));
    state = found;
    // Every other round leaves the store dropped as a crash would, so the next
    // child opens with records to replay and flushes them first.
    if (mode % 2 == 1) t->close();
  }
  EXPECT_GT(killedMidway, kRounds / 2);
  // Rotated logs hold nothing that is not in a listed table or the live log.
  EXPECT_TRUE(listWalArchive(dir / "wal").empty());
}

}  // namespace
}  // namespace velmora
