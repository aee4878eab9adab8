// The main road end to end: tables with every constraint survive a process
// that is killed while it works, and the enginecheck host program answers
// statements one by one through a pipe.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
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

// The output lines and exit status of a shell command line.
std::pair<std::vector<std::string>, int> runCommand(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {{}, -1};
  std::string out;
  for (int c; (c = fgetc(p)) != EOF;) out.push_back(static_cast<char>(c));
  int status = pclose(p);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return {lines, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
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
  auto [lines, status] = runCommand(cmd);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[2].rfind("ERROR ", 0), 0u) << lines[2];  // the parser's message follows
  lines[2] = "ERROR";
  EXPECT_EQ(lines, (std::vector<std::string>{"OK 0", "OK 2", "ERROR", "id | name", "---+-----", "1  | Zoë",
                                             "22 | NULL", "(2 rows)", "OK 0"}));
  EXPECT_EQ(status, 1);
  fs::remove_all(dir);
}

// An open tells only what a user should act on: reopening a directory with a
// second database prints nothing on standard error; --verbose shows the
// store's table count and the log's line for the database it opens.
TEST(MainRoad, EnginecheckOpensQuietlyUnlessVerbose) {
  if (!fs::exists(enginecheckPath())) GTEST_SKIP() << "enginecheck is not built at " << enginecheckPath();
  std::string dir = freshTempDir("enginecheck-quiet");
  std::string exe = enginecheckPath().string() + " --db " + dir;
  auto first = runCommand(exe + " \"CREATE TABLE t (id INT PRIMARY KEY)\" \"CREATE DATABASE other\"" +
                          " \"INSERT INTO t (id) VALUES (1)\" 2>&1");
  EXPECT_EQ(first.first, (std::vector<std::string>{"OK 0", "OK 0 CREATE DATABASE other", "OK 1"}));
  // Standard error only: results go to /dev/null.
  auto quiet = runCommand(exe + " \"SELECT id FROM t\" 2>&1 >/dev/null");
  EXPECT_EQ(quiet.first, std::vector<std::string>{});
  EXPECT_EQ(quiet.second, 0);
  auto verbose = runCommand(exe + " --verbose \"SELECT id FROM t\" 2>&1 >/dev/null");
  ASSERT_EQ(verbose.first.size(), 2u);
  EXPECT_EQ(verbose.first[0].rfind("[INFO] Loaded ", 0), 0u) << verbose.first[0];
  EXPECT_NE(verbose.first[1].find("Creating database 'other'"), std::string::npos) << verbose.first[1];
  fs::remove_all(dir);
}

// --user runs every statement on behalf of that user: a user who is not a
// superuser (or a name no user has) is refused schema statements with the
// exact message, reads only the rows its grants and policies allow and
// writes nothing without a grant; a superuser may do all. No password is
// asked for (the host decides who runs) and none reaches the output or the
// files of the database.
TEST(MainRoad, EnginecheckRunsStatementsOnBehalfOfAUser) {
  if (!fs::exists(enginecheckPath())) GTEST_SKIP() << "enginecheck is not built at " << enginecheckPath();
  std::string dir = freshTempDir("enginecheck-user");
  auto run = [&](const std::string& userOption, const std::vector<std::string>& statements) {
    std::string cmd = enginecheckPath().string() + " --db " + dir + " --tsv " + userOption;
    for (const auto& s : statements) cmd += " \"" + s + "\"";
    return runCommand(cmd + " 2>/dev/null");
  };
  using Lines = std::vector<std::string>;
  auto setup = run("", {"CREATE TABLE notes (id INT PRIMARY KEY, owner TEXT, body TEXT)",
                        "CREATE TABLE secrets (id INT PRIMARY KEY, v TEXT)",
                        "INSERT INTO notes (id, owner, body) VALUES (1, 'ann', 'a1'), (2, 'bob', 'b1'), (3, 'ann', 'a2')",
                        "INSERT INTO secrets (id, v) VALUES (1, 'top')",
                        "CREATE USER ann WITH PASSWORD 'pw-ann-secret'",
                        "CREATE USER root WITH PASSWORD 'pw-root-secret' SUPERUSER",
                        "CREATE POLICY own ON notes USING (owner = 'ann')", "GRANT SELECT ON notes TO ann"});
  ASSERT_EQ(setup.second, 0) << ::testing::PrintToString(setup.first);

  auto ann = run("--user ann", {"SELECT id, body FROM notes ORDER BY id", "SELECT v FROM secrets",
                                "SELECT n.id FROM notes n JOIN secrets s ON s.id = n.id",
                                "INSERT INTO notes (id, owner, body) VALUES (9, 'ann', 'a9')", "DELETE FROM notes",
                                "CREATE TABLE mine (x INT)", "DROP TABLE secrets", "CREATE UNIQUE INDEX ON notes (body)",
                                "CREATE VIEW w AS SELECT v FROM secrets", "GRANT SELECT ON secrets TO ann",
                                "CREATE USER eve WITH PASSWORD 'pw-eve-secret' SUPERUSER",
                                "DROP POLICY own ON notes", "ALTER TABLE notes DISABLE ROW LEVEL SECURITY"});
  EXPECT_EQ(ann.first, (Lines{"id\tbody", "1\ta1", "3\ta2", "OK 0", "v", "OK 0", "n.id", "OK 0",
                              "ERROR Permission denied: INSERT on notes", "ERROR Permission denied: DELETE on notes",
                              "ERROR Permission denied: CREATE TABLE requires a superuser",
                              "ERROR Permission denied: DROP TABLE requires a superuser",
                              "ERROR Permission denied: CREATE INDEX requires a superuser",
                              "ERROR Permission denied: CREATE VIEW requires a superuser",
                              "ERROR Permission denied: GRANT requires a superuser",
                              "ERROR Permission denied: CREATE USER requires a superuser",
                              "ERROR Permission denied: DROP POLICY requires a superuser",
                              "ERROR Permission denied: DISABLE ROW LEVEL SECURITY requires a superuser"}));
  EXPECT_EQ(ann.second, 1);

  // A name that no user has is an ordinary user without grants; the
  // --user=NAME form is the same option.
  auto ghost = run("--user=ghost", {"SELECT id FROM notes", "CREATE TABLE mine (x INT)"});
  EXPECT_EQ(ghost.first, (Lines{"id", "OK 0", "ERROR Permission denied: CREATE TABLE requires a superuser"}));

  auto root = run("--user root", {"SELECT COUNT(*) AS n FROM notes", "SELECT v FROM secrets", "CREATE TABLE mine (x INT)"});
  EXPECT_EQ(root.first, (Lines{"n", "3", "OK 0", "v", "top", "OK 0", "OK 0"}));
  EXPECT_EQ(root.second, 0);

  auto none = run("--user", {});
  EXPECT_EQ(none.second, 2);
  for (const auto& lines : {setup.first, ann.first, ghost.first, root.first})
    for (const auto& l : lines) EXPECT_EQ(l.find("-secret"), std::string::npos) << l;
  auto stored = runCommand("grep -r -l -a -e -secret " + dir);
  EXPECT_TRUE(stored.first.empty()) << ::testing::PrintToString(stored.first);
  fs::remove_all(dir);
}

// A text whose quote is never closed runs not at all (it would swallow every
// statement after it); one row counts as "(1 row)"; --version answers.
TEST(MainRoad, EnginecheckRefusesAnUnclosedQuote) {
  if (!fs::exists(enginecheckPath())) GTEST_SKIP() << "enginecheck is not built at " << enginecheckPath();
  std::string dir = freshTempDir("enginecheck-quote");
  std::string exe = enginecheckPath().string() + " --db " + dir;
  using Lines = std::vector<std::string>;
  struct Case {
    std::string cmd;
    Lines lines;
    int status;
  } cases[] = {
      {"printf 'CREATE TABLE u (a INT);\\nINSERT INTO u (a) VALUES (1);\\n"
       "SELECT \\047abc;\\nINSERT INTO u (a) VALUES (2);\\n' | " + exe + " --tsv",
       {"OK 0", "OK 1", "ERROR Unterminated string literal starting at line 3, col 8"}, 1},
      {exe + " --tsv 'SELECT 1 AS x; SELECT `abc FROM u; SELECT 2 AS y'",
       {"ERROR Unterminated quoted name starting at line 1, col 23"}, 1},
      {exe + " --tsv \"SELECT 'a\\\\' AS x\"", {"ERROR Unterminated string literal starting at line 1, col 8"}, 1},
      {exe + " --tsv \"SELECT 'a' AS x # it's\" 'SELECT COUNT(*) AS n FROM u'", {"x", "a", "OK 0", "n", "1", "OK 0"}, 0},
      {exe + " 'SELECT 1 AS one'", {"one", "---", "1", "(1 row)", "OK 0"}, 0},
  };
  for (const auto& c : cases) {
    auto [lines, status] = runCommand(c.cmd + " 2>/dev/null");
    EXPECT_EQ(lines, c.lines) << c.cmd;
    EXPECT_EQ(status, c.status) << c.cmd;
  }
  auto [lines, status] = runCommand(enginecheckPath().string() + " --version");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("enginecheck (Velmora) ", 0), 0u) << lines[0];
  EXPECT_EQ(status, 0);
  fs::remove_all(dir);
}

// Reads from the terminal's master side until `needle` appears (or a
// generous timeout passes); answers everything read.
std::string readUntil(int fd, const std::string& needle) {
  std::string got;
  for (int waited = 0; got.find(needle) == std::string::npos && waited < 300;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      ++waited;
      continue;
    }
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// At a terminal, Ctrl-C discards the statement being typed and the shell
// goes on; a second Ctrl-C with nothing typed ends it.
// Named databases from the shell, and migration bodies whose statements end
// in ";" inside the braces: piped in, they run as one statement each.
TEST(MainRoad, EnginecheckServesNamedDatabasesAndMigrationBodies) {
  if (!fs::exists(enginecheckPath())) GTEST_SKIP() << "enginecheck is not built at " << enginecheckPath();
  std::string dir = freshTempDir("enginecheck-dbs");
  {
    Child c = startEnginecheck(dir);
    ASSERT_GT(c.pid, 0);
    EXPECT_EQ(send(c, "CREATE TABLE t (id INT PRIMARY KEY)").back(), "OK 0");
    EXPECT_EQ(send(c, "INSERT INTO t (id) VALUES (1)").back(), "OK 1");
    EXPECT_EQ(send(c, "CREATE MIGRATION m1 { UP: CREATE TABLE a (x INT);\n INSERT INTO a (x) VALUES (7); DOWN: DROP TABLE a; }")
                  .back()
                  .rfind("OK 0 CREATE MIGRATION m1 (checksum: ", 0),
              0u);
    EXPECT_EQ(send(c, "APPLY MIGRATION m1").back().rfind("OK 0 APPLY MIGRATION m1 in ", 0), 0u);
    EXPECT_EQ(send(c, "SELECT x FROM a"), (std::vector<std::string>{"x", "7", "OK 0"}));
    EXPECT_EQ(send(c, "CREATE DATABASE other").back(), "OK 0 CREATE DATABASE other");
    EXPECT_EQ(send(c, "USE other").back(), "OK 0 Changed to database 'other'");
    EXPECT_EQ(send(c, "INSERT INTO t (id) VALUES (5)").back(), "OK 1");
    std::fclose(c.in);
    int status = 0;
    waitpid(c.pid, &status, 0);
    std::fclose(c.out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // A new shell finds the named database again; rows stay where they were written.
  Child c = startEnginecheck(dir);
  ASSERT_GT(c.pid, 0);
  EXPECT_EQ(send(c, "SHOW DATABASES"), (std::vector<std::string>{"name", "default", "other", "OK 0"}));
  EXPECT_EQ(send(c, "SELECT id FROM t"), (std::vector<std::string>{"id", "1", "OK 0"}));
  EXPECT_EQ(send(c, "USE other").back(), "OK 0 Changed to database 'other'");
  EXPECT_EQ(send(c, "SELECT id FROM t"), (std::vector<std::string>{"id", "5", "OK 0"}));
  EXPECT_EQ(send(c, "DROP DATABASE other").back(), "ERROR Cannot drop database 'other': 1 active connections");
  EXPECT_EQ(send(c, "USE `default`").back(), "OK 0 Changed to database 'default'");
  EXPECT_EQ(send(c, "DROP DATABASE other").back(), "OK 0 DROP DATABASE other");
  std::fclose(c.in);
  int status = 0;
  waitpid(c.pid, &status, 0);
  std::fclose(c.out);
  EXPECT_FALSE(fs::exists(fs::path(dir) / "databases" / "other"));
  fs::remove_all(dir);
}

TEST(MainRoad, EnginecheckCtrlCDiscardsTheStatementBeingTyped) {
  if (!fs::exists(enginecheckPath())) GTEST_SKIP() << "enginecheck is not built at " << enginecheckPath();
  std::string dir = freshTempDir("enginecheck-tty");
  std::string exe = enginecheckPath().string();
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(exe.c_str(), exe.c_str(), "--db", dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  auto type = [&](const std::string& text) { ASSERT_EQ(::write(master, text.data(), text.size()), ssize_t(text.size())); };
  EXPECT_NE(readUntil(master, "velmora:default> ").find("velmora:default> "), std::string::npos);
  type("SELECT 'typed' AS a\n");
  EXPECT_NE(readUntil(master, "...> ").find("...> "), std::string::npos);
  type("\x03");
  EXPECT_NE(readUntil(master, "velmora:default> ").find("(statement discarded)"), std::string::npos);
  type("SELECT 2 AS b;\n");
  std::string answer = readUntil(master, "OK 0\r\nvelmora:default> ");
  EXPECT_NE(answer.find("(1 row)"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("typed"), std::string::npos) << answer;
  type("CREATE DATABASE b;\nUSE b;\n");
  EXPECT_NE(readUntil(master, "velmora:b> ").find("Changed to database 'b'"), std::string::npos);
  type("\x03");
  EXPECT_NE(readUntil(master, "velmora:b> ").find("Ctrl-C again"), std::string::npos);
  type("\x03");
  readUntil(master, "<end>");  // the shell closes the terminal as it ends
  int status = 0;
  for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(100000);
  if (!WIFEXITED(status)) kill(pid, SIGKILL);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fs::remove_all(dir);
}

// The README's tour: its ```sql blocks run in order through enginecheck on one
// database, each run of blocks marked "user=NAME" on behalf of that user, and
// not one statement fails.
struct TourBlock {
  std::string user;
  std::string sql;
};

std::vector<TourBlock> readmeTour() {
  std::ifstream in(scriptDir() / ".." / ".." / ".." / "README.md");
  std::vector<TourBlock> blocks;
  bool inTour = false, inBlock = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) inTour = line == "## A short tour";
    if (!inTour) continue;
    if (!inBlock && line.rfind("```sql", 0) == 0) {
      inBlock = true;
      std::string info = line.substr(6);
      auto at = info.find("user=");
      blocks.push_back({at == std::string::npos ? "" : info.substr(at + 5), ""});
    } else if (inBlock && line == "```") {
      inBlock = false;
    } else if (inBlock) {
      blocks.back().sql += line + "\n";
    }
  }
  return blocks;
}

TEST(MainRoad, ReadmeTourRunsAsWritten) {
  if (!fs::exists(enginecheckPath())) GTEST_SKIP() << "enginecheck is not built at " << enginecheckPath();
  auto blocks = readmeTour();
  ASSERT_GE(blocks.size(), 5u) << "the README has no tour";
  std::string dir = freshTempDir("readme-tour");
  std::string userOutput;
  for (size_t i = 0; i < blocks.size();) {
    // Consecutive blocks of one user run in one session.
    std::string sql, user = blocks[i].user;
    for (; i < blocks.size() && blocks[i].user == user; ++i) sql += blocks[i].sql;
    std::string file = dir + "/tour.sql";
    std::ofstream(file) << sql;
    std::string cmd = enginecheckPath().string() + " --db " + dir + "/db" +
                      (user.empty() ? "" : " --user " + user) + " < " + file + " 2>&1";
    auto [lines, status] = runCommand(cmd);
    std::string all;
    for (const auto& l : lines) {
      all += l + "\n";
      EXPECT_NE(l.rfind("ERROR", 0), 0u) << l << "\nin:\n" << sql;
    }
    EXPECT_EQ(status, 0) << all;
    if (!user.empty()) userOutput += all;
  }
  // The policy of the tour hides the book of 1941 from its user.
  EXPECT_NE(userOutput.find("1957"), std::string::npos) << userOutput;
  EXPECT_EQ(userOutput.find("1941"), std::string::npos) << userOutput;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmora::testing
