// One open store per database directory: a second opener (in this process or
// another) is refused until the first store closes, is dropped or dies.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "test_util.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/storage/lsm.h"

namespace velmora {
namespace {

using namespace testing_util;
namespace fs = std::filesystem;

std::string openError(const std::string& dir) {
  try {
    newLSMTree(dir, 1 << 20);
  } catch (const IOError& e) {
    return e.what();
  }
  return "(no error)";
}

std::string inUse(const std::string& dir) {
  return "Database directory is in use by another store: " + dir;
}

// Every spelling of the directory names the same lock; the refused open
// touches nothing and the first store goes on working.
TEST(DirLock, SecondOpenIsRefusedAndFirstStoreKeepsWorking) {
  TempDir dir;
  fs::create_symlink(dir.path(), dir.path() + "-link");
  const std::string spellings[] = {dir.path(), dir.path() + "/.", dir.path() + "-link"};
  auto t = newLSMTree(dir.path(), 1 << 20);
  t->put("a", "1");
  const std::string log = readFile(dir / "wal/wal.log");
  for (const auto& other : spellings) {
    EXPECT_EQ(openError(other), inUse(other));
  }
  fs::remove(dir.path() + "-link");
  EXPECT_EQ(readFile(dir / "wal/wal.log"), log);
  EXPECT_FALSE(fs::exists(dir / "MANIFEST"));

  t->put("b", "2");
  t->del("a");
  {
    std::lock_guard<std::mutex> g(t->treeLock());
    t->flushUnsafe();
  }
  t->put("c", "3");
  EXPECT_EQ(t->scanAll(), (std::vector<KeyValue>{{"c", "3"}, {"b", "2"}}));
  t->close();

  ::testing::internal::CaptureStdout();
  auto again = newLSMTree(dir.path(), 1 << 20);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(again->get("a").first);
  EXPECT_EQ(again->get("b").second, "2");
  EXPECT_EQ(again->get("c").second, "3");
}

// The lock goes with the store: close or drop frees the directory, a close
// that fails on its flush keeps the store open and the directory held.
TEST(DirLock, CloseOrDropFreesTheDirectory) {
  const std::pair<const char*, std::function<void(LSMTreePtr&)>> endings[] = {
      {"close", [](LSMTreePtr& t) { t->close(); }},
      {"drop", [](LSMTreePtr& t) { t.reset(); }},
  };
  for (const auto& [name, end] : endings) {
    TempDir dir;
    for (int round = 0; round < 3; ++round) {
      ::testing::internal::CaptureStdout();
      auto t = newLSMTree(dir.path(), 1 << 20);
      ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(t->get("k").second, round == 0 ? "" : std::to_string(round - 1)) << name;
      t->put("k", std::to_string(round));
      EXPECT_EQ(openError(dir.path()), inUse(dir.path())) << name;
      end(t);
    }
  }

  TempDir dir;
  auto t = newLSMTree(dir.path(), 1 << 20);
  t->put("k", "v");
  FaultyFileOps ops;
  {
    ScopedFileOps scope(&ops);
    ops.failNth(FaultyFileOps::Op::fsync, 1);
    EXPECT_THROW(t->close(), IOError);
  }
  EXPECT_FALSE(t->isClosed());
  EXPECT_EQ(openError(dir.path()), inUse(dir.path()));
  t->close();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(newLSMTree(dir.path(), 1 << 20)->get("k").second, "v");
  ::testing::internal::GetCapturedStdout();
}

// A store held by another process refuses the open; once that process is
// killed the kernel has dropped its lock and the directory opens with every
// write the child made.
TEST(DirLock, ProcessHoldingTheStoreBlocksUntilKilled) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    try {
      auto t = newLSMTree(dir.path(), 1 << 20);
      t->put("child", "wrote");
      char c = 'r';
      if (::write(ready[1], &c, 1) != 1) ::_exit(3);
      for (;;) ::pause();
    } catch (...) {
      ::_exit(2);
    }
  }
  ::close(ready[1]);
  char c = 0;
  ssize_t n;
  do {
    n = ::read(ready[0], &c, 1);
  } while (n < 0 && errno == EINTR);
  ::close(ready[0]);
  if (n != 1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    FAIL() << "the child could not open the store";
  }

  EXPECT_EQ(openError(dir.path()), inUse(dir.path()));
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));

  ::testing::internal::CaptureStdout();
  auto t = newLSMTree(dir.path(), 1 << 20);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(t->get("child").second, "wrote");
  t->close();
}

}  // namespace
}  // namespace velmora
