// The main road end to end: tables with every constraint survive a process
// that is killed while it works, and the enginecheck host program answers
// statements one by one through a pipe.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sql_script.h"
#include "velmoradb/exec/execute.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

fs::path scriptDir() { return fs::path(VELMORA_SCRIPT_DIR); }

std::string failuresText(const std::vector<std::string>& failures) {
  std::string s;
  for (const auto& f : failures) s += f + "\n";
  return s;
}

// A child process builds the database and reports that its statements were
// done; it is then killed without closing the store. The reopened database
// holds every acknowledged row and still enforces every constraint.
TEST(MainRoad, DatabaseSurvivesAKilledProcess) {
  std::string dir = freshTempDir("killed");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    int status = 0;
    {
      ScriptDatabase db(dir);
      status = runSqlScriptOn((scriptDir() / "crash" / "setup.sql").string(), db).empty() ? 0 : 1;
      char byte = status == 0 ? 'y' : 'n';
      if (write(ready[1], &byte, 1) != 1) _exit(3);
      for (;;) pause();  // killed here, with the store still open
    }
    _exit(status);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(byte, 'y') << "the setup script failed in the child; run crash/setup.sql by hand to see why";

  ScriptDatabase db(dir);
  auto failures = runSqlScriptOn((scriptDir() / "crash" / "check.sql").string(), db);
  EXPECT_TRUE(failures.empty()) << failuresText(failures);
  db.close();
  fs::remove_all(dir);
}

fs::path enginecheckPath() {
  // Tests run in <build>/tests/exec; the host program lives in <build>/apps.
  return fs::current_path().parent_path().parent_path() / "apps" / "enginecheck" / "enginecheck";
}

struct Child {
  pid_t pid = -1;
  FILE* in = nullptr;   // the child's standard input
  FILE* out = nullptr;  // the child's standard output
};

Child startEnginecheck(const std::string& dir) {
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(toChild[0], STDIN_FILENO);
    dup2(fromChild[1], STDOUT_FILENO);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    std::string exe = enginecheckPath().string();
    execl(exe.c_str(), exe.c_str(), "--db", dir.c_str(), "--tsv", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  return Child{pid, fdopen(toChild[1], "w"), fdopen(fromChild[0], "r")};
}

std::string readLine(FILE* f) {
  std::string line;
  for (int c; (c = fgetc(f)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
  return line;
}

// Sends one statement and reads lines up to its status line.
std::vector<std::string> send(Child& c, const std::string& sql) {
  std::fputs((sql + ";\n").c_str(), c.in);
  std::fflush(c.in);
  std::vector<std::string> lines;
  while (true) {
    std::string l = readLine(c.out);
    lines.push_back(l);
    if (l.rfind("OK ", 0) == 0 || l.rfind("ERROR ", 0) == 0 || (l.empty() && std::feof(c.out))) break;
  }
  return lines;
}

TEST(MainRoad, EnginecheckAnswersThroughAPipeAndSurvivesAKill) {
  if (!fs::exists(enginecheckPath())) GTEST_SKIP() << "enginecheck is not built at " << enginecheckPath();
  std::string dir = freshTempDir("enginecheck");
  Child c = startEnginecheck(dir);
  ASSERT_GT(c.pid, 0);
  using Lines = std::vector<std::string>;
  EXPECT_EQ(send(c, "CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT NOT NULL)"), Lines{"OK 0"});
  EXPECT_EQ(send(c, "INSERT INTO kv (k, v) VALUES ('a', 'tab\there'), ('b', 'line\nbreak')"), Lines{"OK 2"});
  EXPECT_EQ(send(c, "INSERT INTO kv (k) VALUES ('c')"),
            Lines{"ERROR NOT NULL constraint violated for column 'v'"});
  EXPECT_EQ(send(c, "SELECT k, v, NULL AS n FROM kv ORDER BY k"),
            (Lines{"k\tv\tn", "a\ttab\\there\tNULL", "b\tline\\nbreak\tNULL", "OK 0"}));
  // Killed right after an acknowledged statement: that statement is kept.
  kill(c.pid, SIGKILL);
  waitpid(c.pid, nullptr, 0);
  std::fclose(c.in);
  std::fclose(c.out);

  Child again = startEnginecheck(dir);
  EXPECT_EQ(send(again, "SELECT COUNT(*) AS n FROM kv"), (Lines{"n", "2", "OK 0"}));
  EXPECT_EQ(send(again, "INSERT INTO kv (k, v) VALUES ('a', 'dup')"),
            Lines{"ERROR UNIQUE constraint violated: duplicate key 'a'"});
  std::fclose(again.in);  // end of input: the program closes the store and exits
  int status = 0;
  waitpid(again.pid, &status, 0);
  std::fclose(again.out);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);  // one statement failed

  // Reopened after that clean close the store reports the tables it loaded;
  // such notes go to standard error, so standard output holds results only.
  Child third = startEnginecheck(dir);
  EXPECT_EQ(send(third, "SELECT k FROM kv ORDER BY k"), (Lines{"k", "a", "b", "OK 0"}));
  std::fclose(third.in);
  waitpid(third.pid, &status, 0);
  std::fclose(third.out);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fs::remove_all(dir);
}

// Statements given as arguments run in order; one bad statement reports its
// error and the next still runs; the exit status tells that one failed.
TEST(MainRoad, EnginecheckPrintsAlignedTables) {
  if (!fs::exists(enginecheckPath())) GTEST_SKIP() << "enginecheck is not built at " << enginecheckPath();
  std::string dir = freshTempDir("enginecheck-table");
  std::string cmd = enginecheckPath().string() + " --db " + dir +
                    " \"CREATE TABLE t (id INT PRIMARY KEY, name TEXT)\""
                    " \"INSERT INTO t (id, name) VALUES (1, 'Zoë'), (22, NULL)\""
                    " \"SELEC 1\""
                    " \"SELECT id, name FROM t ORDER BY id\" 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  for (int c; (c = fgetc(p)) != EOF;) out.push_back(static_cast<char>(c));
  int status = pclose(p);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 9u) << out;
  EXPECT_EQ(lines[2].rfind("ERROR ", 0), 0u) << lines[2];  // the parser's message follows
  lines[2] = "ERROR";
  EXPECT_EQ(lines, (std::vector<std::string>{"OK 0", "OK 2", "ERROR", "id | name", "---+-----", "1  | Zoë",
                                             "22 | NULL", "(2 rows)", "OK 0"}));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmora::testing
