// Database registry over real store directories under a temporary folder:
// names, creation, connection counts, listing, dropping, and a context
// factory that fails after the store was opened.
#include "velmoradb/core/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "velmoradb/core/errors.h"
#include "velmoradb/core/logging.h"

namespace velmora {

// The statement executor defines the real context; this stand-in is what the
// test's own factory builds, so the registry is tested without it.
class ExecutionContext {
 public:
  explicit ExecutionContext(LSMTreePtr store) : lsm(std::move(store)) {}
  LSMTreePtr lsm;
};

namespace {

namespace fs = std::filesystem;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart; a folder left by an earlier process with
    // the same id is cleared before use.
    base = fs::temp_directory_path() /
           ("velmora-registry-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    fs::create_directories(base);
    logFile = open_memstream(&logBuf, &logSize);
    defaultLogger().output = logFile;
    registry = newDatabaseRegistry(base.string(), "default", [this](const LSMTreePtr& lsm) {
      ++factoryCalls;
      return std::make_shared<ExecutionContext>(lsm);
    });
  }
  void TearDown() override {
    // Order matters: the registry goes while its log stream and directory still exist, the default
    // logger returns to stdout before the stream closes, and the buffer is freed after fclose has
    // finished with it.
    registry.reset();
    defaultLogger().output = stdout;
    std::fclose(logFile);
    std::free(logBuf);
    fs::remove_all(base);
  }
  std::string logText() {
    std::fflush(logFile);
    return std::string(logBuf, logSize);
  }

  fs::path base;
  std::shared_ptr<DatabaseRegistry> registry;
  std::atomic<int> factoryCalls{0};
  std::FILE* logFile = nullptr;
  char* logBuf = nullptr;
  size_t logSize = 0;
};

TEST(DatabaseNames, ValidAndInvalid) {
  // Reserved names match by case, so system is refused and System is allowed. A leading underscore
  // is refused but a trailing one is not, and one or two dots are refused while three pass. The
  // explicit length 3 keeps the zero byte inside its name.
  const std::string invalid[] = {"",         "a/b",         "a\\b",  "system", "information_schema",
                                 "pg_catalog", "_tmp",       ".",     "..",     std::string("a\0b", 3),
                                 "a\nb",     "tab\there",   "del\x7f", "\x1b[31m"};
  for (const auto& n : invalid) EXPECT_FALSE(isValidDbName(n)) << n;
  const std::string valid[] = {"System", "a.b", "my db", "x_", "caf\xc3\xa9", "...", "a..b"};
  for (const auto& n : valid) EXPECT_TRUE(isValidDbName(n)) << n;
}

TEST_F(RegistryTest, CreatesOnceInItsOwnDirectory) {
  auto entry = registry->getOrCreateDatabase("sales");
  const fs::path dir = base / "sales";
  EXPECT_EQ(entry->name, "sales");
  EXPECT_EQ(entry->activeConnections, 0);
  ASSERT_NE(entry->ctx, nullptr);
  EXPECT_EQ(entry->ctx->lsm, entry->lsm);  // the factory got the freshly opened store
  EXPECT_TRUE(fs::is_directory(dir / "wal"));
  EXPECT_TRUE(fs::is_directory(dir / "sstables"));
  const std::string firstLog = logText();
  EXPECT_NE(firstLog.find("\"msg\":\"Creating database 'sales' at " + dir.string() + "\""), std::string::npos)
      << firstLog;

  auto again = registry->getOrCreateDatabase("sales");
  // Pointers are compared, so this is the same entry and not an equal second one.
  EXPECT_EQ(again, entry);
  EXPECT_EQ(factoryCalls, 1);
  EXPECT_EQ(logText(), firstLog);  // no second note
  EXPECT_TRUE(registry->databaseExists("sales"));
  EXPECT_FALSE(registry->databaseExists("Sales"));
  EXPECT_EQ(registry->getDatabaseInfo("sales"), entry);
  EXPECT_EQ(registry->getDatabaseInfo("nope"), nullptr);
}

TEST_F(RegistryTest, RefusesBadNamesAndAMissingFactory) {
  try {
    registry->getOrCreateDatabase("_tmp");
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Invalid database name: _tmp");
  }
  auto bare = newDatabaseRegistry(base.string(), "default");
  try {
    bare->getOrCreateDatabase("ok");
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Context factory not set. Call setContextFactory first.");
  }
  // The missing factory is noticed before the store is opened, so no directory is left behind.
  EXPECT_FALSE(fs::exists(base / "ok"));
  bare->setContextFactory([](const LSMTreePtr& lsm) { return std::make_shared<ExecutionContext>(lsm); });
  EXPECT_NE(bare->getOrCreateDatabase("ok"), nullptr);
  // The database ok now exists on disk, yet the fixture's registry does not list it: the list
  // comes from what a registry has opened itself, not from a fresh look at the folder.
  EXPECT_EQ(registry->listDatabases(), std::vector<std::string>{});
}

TEST_F(RegistryTest, CountsListsAndDrops) {
  for (const char* n : {"b", "a", "C", "default"}) registry->getOrCreateDatabase(n);
  // Names sort by byte value, not by creation: C is 0x43 and comes before a at 0x61.
  EXPECT_EQ(registry->listDatabases(), (std::vector<std::string>{"C", "a", "b", "default"}));

  EXPECT_EQ(registry->getConnectionCount("ghost"), 0);
  registry->incrementConnections("ghost");  // unregistered: ignored
  EXPECT_FALSE(registry->databaseExists("ghost"));
  registry->decrementConnections("a");
  EXPECT_EQ(registry->getConnectionCount("a"), 0);  // never below 0

  registry->incrementConnections("a");
  registry->incrementConnections("a");
  EXPECT_EQ(registry->getConnectionCount("a"), 2);
  auto a = registry->getDatabaseInfo("a");
  try {
    registry->dropDatabase("a");
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Cannot drop database 'a': 2 active connections");
  }
  EXPECT_TRUE(registry->databaseExists("a"));
  // A refused drop must leave the store usable, not half closed.
  a->lsm->put("k", "still open");
  EXPECT_EQ(a->lsm->get("k").second, "still open");

  // It has no connections here, so the refusal comes from its being the registry's default name.
  EXPECT_THROW(registry->dropDatabase("default"), ValueError);
  EXPECT_TRUE(registry->databaseExists("default"));

  registry->decrementConnections("a");
  registry->decrementConnections("a");
  EXPECT_TRUE(registry->dropDatabase("a"));
  EXPECT_FALSE(fs::exists(base / "a"));
  // The variable a still holds a reference, so the store was closed by the drop itself and not by
  // its destructor.
  EXPECT_TRUE(a->lsm->isClosed());
  EXPECT_FALSE(registry->dropDatabase("a"));
  EXPECT_EQ(registry->listDatabases(), (std::vector<std::string>{"C", "b", "default"}));

  // Created again, the database starts from an empty directory.
  auto fresh = registry->getOrCreateDatabase("a");
  // Key k was put before the drop; finding it would mean old files survived.
  EXPECT_FALSE(fresh->lsm->get("k").first);
}

TEST_F(RegistryTest, DropOfAnUnknownOrInvalidNameTouchesNoDirectory) {
  fs::create_directories(base / "ghost");
  fs::create_directories(base / "x");
  std::ofstream(base / "x" / "keep") << "data";
  // Some of these would reach a real directory if joined to the folder unchecked: two dots mean
  // its parent, x/../x resolves to x, and x with a zero byte is cut to x by C path calls. The
  // folder ghost exists on disk but was not registered.
  const std::string names[] = {"ghost", "..", ".", "", std::string("x\0", 2), "x/../x", "_x"};
  for (const auto& n : names) EXPECT_FALSE(registry->dropDatabase(n)) << n;
  EXPECT_TRUE(fs::exists(base / "ghost"));
  EXPECT_TRUE(fs::exists(base / "x" / "keep"));
  EXPECT_TRUE(fs::exists(base));
}

TEST_F(RegistryTest, FailingFactoryClosesTheStoreAndRegistersNothing) {
  LSMTreePtr opened;
  registry->setContextFactory([&](const LSMTreePtr& lsm) -> std::shared_ptr<ExecutionContext> {
    // The kept reference stops the destructor from running, so isClosed below proves an explicit
    // close on the failure path.
    opened = lsm;
    throw ValueError("context refused");
  });
  try {
    registry->getOrCreateDatabase("shop");
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "context refused");
  }
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(opened->isClosed());
  EXPECT_FALSE(registry->databaseExists("shop"));

  // A retry opens the only writer over the directory and works normally.
  registry->setContextFactory([](const LSMTreePtr& lsm) { return std::make_shared<ExecutionContext>(lsm); });
  auto entry = registry->getOrCreateDatabase("shop");
  entry->lsm->put("k", "v");
  EXPECT_EQ(entry->lsm->get("k").second, "v");
}

TEST_F(RegistryTest, StoreThatCannotOpenRegistersNothing) {
  // A plain file in the way makes the open fail, and since the factory runs after it, the count
  // stays 0.
  std::ofstream(base / "blocked") << "a file where the directory should be";
  EXPECT_THROW(registry->getOrCreateDatabase("blocked"), IOError);
  EXPECT_FALSE(registry->databaseExists("blocked"));
  EXPECT_EQ(factoryCalls, 0);
}

TEST_F(RegistryTest, ConcurrentCallersShareOneEntry) {
  std::vector<std::shared_ptr<DatabaseEntry>> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes only its own element of a vector that keeps its size, so seen needs no
    // lock; i is copied because the loop changes it.
    threads.emplace_back([&, i] {
      seen[i] = registry->getOrCreateDatabase("shared");
      // Counting follows creation, as increments for an unregistered name are ignored; eight
      // threads must give exactly 8.
      registry->incrementConnections("shared");
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& e : seen) EXPECT_EQ(e, seen[0]);
  EXPECT_EQ(factoryCalls, 1);
  EXPECT_EQ(registry->getConnectionCount("shared"), 8);
}

}  // namespace
}  // namespace velmora
