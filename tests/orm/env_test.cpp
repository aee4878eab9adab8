// The ".env" loader on a table of file contents in a temporary working
// directory, on entries of every kind named ".env", and its report.
#include "orm/env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::orm {
namespace {

namespace fs = std::filesystem;

// Leaves a Unix socket entry at `path`; opening it for reading fails.
void bindSocket(const char* path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than the array holds, so the zeroed address keeps its terminating
  // null.
  std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Closing the descriptor does not remove the entry that bind made in the directory, and that
  // entry is what the test needs.
  close(fd);
}

// Keeps an unset variable apart from an empty one, and copies the text because a later setenv or
// unsetenv may invalidate the pointer from getenv.
std::optional<std::string> envValue(const std::string& key) {
  const char* v = std::getenv(key.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Runs each test in a fresh temporary directory and restores the previous
// working directory afterwards.
class OrmEnvLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldCwd_ = fs::current_path();
    // mkdtemp replaces the X's in place, so it needs a writable string, which afterwards holds the
    // real directory name.
    std::string tmpl = (fs::temp_directory_path() / "velmora-orm-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // The loader takes no path and looks in the working directory. That directory belongs to the
    // whole process, so these tests cannot run side by side in threads.
    fs::current_path(root_);
  }
  void TearDown() override {
    // Step out of the temporary directory before it is deleted.
    fs::current_path(oldCwd_);
    std::error_code ec;
    // One test strips all permissions from ".env". The overloads taking an error code do not
    // throw, so a test that left no such file still tears down.
    fs::permissions(root_ / ".env", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  // Binary mode leaves CR and LF bytes as given. The stream is flushed and closed on return, so
  // the loader sees the full contents, and truncation drops those of the case before.
  static void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  fs::path oldCwd_;
  fs::path root_;
};

struct FileCase {
  const char* name;
  std::string contents;
  // Expected variables afterwards; nullopt means the variable must not exist.
  std::vector<std::pair<std::string, std::optional<std::string>>> expect;
};

TEST_F(OrmEnvLoaderTest, FileContentsTable) {
  using std::nullopt;
  // In escapes, digits after the backslash are a decimal byte: \65 gives "A", the same as \x41. An
  // unquoted URL also has a side effect: the text after its colon becomes a key of its own, so a
  // variable named "//h/x" is set to the empty value.
  const std::vector<FileCase> cases = {
      {"pair with '=' and with ':' and spaces in the value",
       "VT_A=1\nVT_B: two words\n",
       {{"VT_A", "1"}, {"VT_B", "two words"}}},
      {"key alone gives the empty value", "VT_C\n", {{"VT_C", ""}}},
      {"sections and options set nothing",
       "[VT_SEC]\n--VT_OPT=1\n--VT_OPT2\nVT_AFTER=ok\n",
       {{"VT_SEC", nullopt}, {"VT_OPT", nullopt}, {"VT_OPT2", nullopt}, {"VT_AFTER", "ok"}}},
      {"comments after pairs and on their own lines",
       "VT_D=1 # note\nVT_E=2;note\n# VT_F=3\n  ; VT_G=4\n",
       {{"VT_D", "1"}, {"VT_E", "2"}, {"VT_F", nullopt}, {"VT_G", nullopt}}},
      {"unquoted URL ends at the colon; quoted it is whole",
       "VT_U=http://h/x\nVT_V=\"http://h:80/x?a=b#c\"\n",
       {{"VT_U", "http"}, {"//h/x", ""}, {"VT_V", "http://h:80/x?a=b#c"}}},
      {"escapes in either letter case",
       R"(VT_W="a\tb\nc\x41\X42\65\\\"\'" VT_W2="\N\L\R\C\T\V\F\A\B\E\e")",
       {{"VT_W",
         "a\tb\ncAB"
         "A\\\"'"},
        {"VT_W2", "\n\n\r\r\t\v\f\a\b\x1b\x1b"}}},
      {"raw strings keep backslashes",
       R"(VT_X=r"C:\new\t" VT_X2=R"a\" VT_X3=1)",
       // In a raw string a backslash does not escape the quote after it.
       {{"VT_X", "C:\\new\\t"}, {"VT_X2", "a\\"}, {"VT_X3", "1"}}},
      {"long strings span lines and take no escapes",
       "VT_Y=\"\"\"\nl1\r\nl2\rl3\\n\"\"\"\nVT_Y2=\"\"\"a\"b\"\"c\"\"\"\n",
       {{"VT_Y", "l1\nl2\nl3\\n"}, {"VT_Y2", "a\"b\"\"c"}}},
      {"a pair may run over a line end", "VT_Z =\n   9\n", {{"VT_Z", "9"}}},
      {"line ends LF, CR and CR LF",
       "VT_P=1\rVT_Q=2\r\nVT_R=3",
       {{"VT_P", "1"}, {"VT_Q", "2"}, {"VT_R", "3"}}},
      {"trailing spaces trimmed, a tab ends the value",
       "VT_S = a b   \nVT_T=a\tVT_T2\n",
       {{"VT_S", "a b"}, {"VT_T", "a"}, {"VT_T2", ""}}},
      {"byte-order mark skipped, UTF-8 kept",
       "\xEF\xBB\xBFVT_BOM=h\xC3\xA9llo\n",
       {{"VT_BOM", "h\xC3\xA9llo"}}},
      {"syntax errors are skipped, later pairs still set",
       "VT_E1=\"open\nVT_OK1=1\n"           // string not closed on its line
       "VT_E2=\"x\\qVT_LEAK=z\"\n"          // unknown escape: the rest is no key
       "VT_E3=\"\\256\" VT_E4=\"\\xg1\"\n"  // byte above 255, bad hex digits
       "! VT_OK2=2\n[sec\nVT_OK3=3\n"       // stray byte, unclosed section
       "VT_E5=\"\"\"never closed",
       {{"VT_E1", nullopt},
        {"VT_OK1", "1"},
        {"VT_E2", nullopt},
        {"VT_LEAK", nullopt},
        {"VT_E3", nullopt},
        {"VT_E4", nullopt},
        {"VT_OK2", "2"},
        {"VT_OK3", "3"},
        {"VT_E5", nullopt}}},
      {"pairs the environment cannot hold are skipped",
       "\"\" = v\n\"VT_K=x\"=v\n\"VT_N\\0Z\"=1\nVT_NV=\"a\\x00b\"\nVT_OK4=ok\n",
       {{"VT_K", nullopt}, {"VT_N", nullopt}, {"VT_NV", nullopt}, {"VT_OK4", "ok"}}},
      {"a repeated key keeps its last value", "VT_M=1\nVT_M=2\n", {{"VT_M", "2"}}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared first, so that a value from the outer environment or an earlier case cannot hide a
    // pair that was not set, or look like one that should have been skipped.
    for (const auto& [key, value] : c.expect) unsetenv(key.c_str());
    writeFile(".env", c.contents);
    loadEnvFile();
    for (const auto& [key, value] : c.expect) EXPECT_EQ(envValue(key), value) << key;
    // The environment is shared by the whole process, so nothing may be left for later cases.
    for (const auto& [key, value] : c.expect) unsetenv(key.c_str());
  }
}

TEST_F(OrmEnvLoaderTest, OverwritesExistingVariable) {
  setenv("VT_OLD", "before", 1);
  writeFile(".env", "VT_OLD=after\n");
  loadEnvFile();
  // The file wins over a variable that is already set.
  EXPECT_EQ(envValue("VT_OLD"), "after");
  unsetenv("VT_OLD");
}

TEST_F(OrmEnvLoaderTest, NoFileHereAndParentFileNotRead) {
  writeFile(".env", "VT_PARENT=1\n");
  fs::create_directory("child");
  // From here ".env" exists only one level up, and the loader does not search parent directories.
  fs::current_path("child");
  unsetenv("VT_PARENT");
  EnvLoadReport report = loadEnvFileWithReport();
  // No entry at all gives found = false; an entry that exists but cannot be used gives found =
  // true and read = false.
  EXPECT_FALSE(report.found);
  EXPECT_EQ(envValue("VT_PARENT"), std::nullopt);
}

// Only a regular file (or a link to one) is read; everything else is passed over
// at once, and a FIFO never waits for a writer.
TEST_F(OrmEnvLoaderTest, EntryKinds) {
  struct KindCase {
    const char* name;
    // A plain function pointer, so the lambdas capture nothing; they create their entries in the
    // current directory, and writeFile can be called from them because it is static.
    void (*make)();
    bool read;
  };
  const std::vector<KindCase> cases = {
      {"regular file", [] { writeFile(".env", "VT_KIND=1\n"); }, true},
      {"link to a regular file",
       [] {
         writeFile("real", "VT_KIND=1\n");
         fs::create_symlink("real", ".env");
       },
       true},
      {"directory", [] { fs::create_directory(".env"); }, false},
      {"FIFO", [] { ASSERT_EQ(mkfifo(".env", 0600), 0); }, false},
      {"link to a FIFO",
       [] {
         ASSERT_EQ(mkfifo("pipe", 0600), 0);
         fs::create_symlink("pipe", ".env");
       },
       false},
      {"dangling link", [] { fs::create_symlink("missing", ".env"); }, false},
      {"socket, which cannot be opened", [] { bindSocket(".env"); }, false},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case made, helper targets such as "real" and "pipe" included. For
    // a link, remove_all deletes the link and not its target.
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    unsetenv("VT_KIND");
    c.make();
    // Runs on another thread so that a loader stuck on opening a FIFO shows up as a timeout
    // instead of hanging the test.
    auto pending = std::async(std::launch::async, loadEnvFileWithReport);
    if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Give the blocked reader a writer so the test can end, then fail.
      int fd = open(".env", O_WRONLY | O_NONBLOCK);
      // The future from std::async waits in its destructor, so leaving the test while the loader
      // is still blocked would hang as well.
      pending.wait();
      // Opening a FIFO for writing without blocking fails when nobody has it open for reading, so
      // fd may be -1.
      if (fd >= 0) close(fd);
      FAIL() << "loader blocked";
    }
    EnvLoadReport report = pending.get();
    // True for a dangling link too: the entry itself counts, not what it points to.
    EXPECT_TRUE(report.found);
    EXPECT_EQ(report.read, c.read) << report.skipReason;
    EXPECT_EQ(envValue("VT_KIND"), c.read ? std::optional<std::string>("1") : std::nullopt);
  }
  unsetenv("VT_KIND");
}

TEST_F(OrmEnvLoaderTest, UnreadableFileIsSkipped) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
  writeFile(".env", "VT_HIDDEN=1\n");
  fs::permissions(".env", fs::perms::none);
  unsetenv("VT_HIDDEN");
  EnvLoadReport report = loadEnvFileWithReport();
  EXPECT_TRUE(report.found);
  EXPECT_FALSE(report.read);
  EXPECT_EQ(envValue("VT_HIDDEN"), std::nullopt);
}

// The report names keys and lines, never a value, and escapes bytes that
// could drive a terminal.
TEST_F(OrmEnvLoaderTest, ReportShowsKeysOnly) {
  writeFile(".env",
            "VT_PASS=hunter2-secret\n[sec]\n--opt=x\n\"VT_BAD=leaked-secret\"=1\n"
            "VT_BROKEN=\"x\\q-broken-secret\"\n\"VT_\\x1b[31mRED\"=1\n");
  std::string text = formatEnvReport(loadEnvFileWithReport());
  EXPECT_NE(text.find("set VT_PASS"), std::string::npos) << text;
  // The report writes that byte back as the four characters \x1b.
  EXPECT_NE(text.find("VT_\\x1b[31mRED"), std::string::npos) << text;
  EXPECT_NE(text.find("refused pairs skipped (1): line 4"), std::string::npos) << text;
  EXPECT_NE(text.find("syntax errors skipped (2): lines 5, 5"), std::string::npos) << text;
  // The word stands in the set value, the refused key and the broken string, so this one search
  // covers all three ways a value could leak.
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  unsetenv("VT_PASS");
  // The variable was set under the name with the real escape byte, so that is the name to remove.
  unsetenv("VT_\x1b[31mRED");
}

}  // namespace
}  // namespace velmora::orm
