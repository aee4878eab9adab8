// Runs the built adaptercheck program against the loopback test server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "clients/fake_server.h"

namespace velmora::sqlite {
namespace {

using client::FieldKind;
using client::WireValue;
using testing::FakeReply;
using testing::FakeServer;

// Runs a built command-line program through the shell and checks its printed text, its exit code
// and the statements a loopback server recorded. The tests start a FakeServer whose replies come
// from answer(), put its port on the command line and compare the outcome of runAdaptercheck().
// The server has to stay alive until the run ends, except where a refused connection is wanted.
struct ProgramRun {
  std::string output;
  // Stays -1 when the program could not be started or did not exit normally, so it matches none of
  // the codes 0, 1 and 2 expected below.
  int exitCode = -1;
};

// `command` is appended to the program's path and run by the shell.
ProgramRun runAdaptercheck(const std::string& args) {
  // The redirection merges error text into the captured output. The arguments are not escaped
  // here, so callers quote each statement for the shell.
  std::string command = std::string(ADAPTERCHECK_PATH) + " " + args + " 2>&1";
  ProgramRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) run.output.append(buf, n);
  int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

FakeReply answer(const std::string& q) {
  // A suffix match, because the standard input test sends this statement with a comment in front.
  if (q.ends_with("SELECT id, name FROM items")) {
    return {testing::rowsAnswer({{"id", FieldKind::fkInt64}, {"name", FieldKind::fkString}},
                                {{WireValue::ofInt64(1), WireValue::ofString("one")},
                                 {WireValue::ofInt64(2), WireValue::null()}})};
  }
  if (q == "SELECT broken") return {testing::errorFrame(23, "no such column: broken")};
  return {testing::completeFrame(0)};
}

TEST(Adaptercheck, RunsStatementsFromArguments) {
  FakeServer server(answer);
  std::string connect = "--connect 127.0.0.1:" + std::to_string(server.port());
  ProgramRun run =
      runAdaptercheck(connect + " 'SELECT id, name FROM items' 'SELECT ?' 'SELECT broken'");
  EXPECT_EQ(run.output,
            "> SELECT id, name FROM items\n1 | one\n2 | \n(2 rows)\n"
            "> SELECT ?\nDbError: The number of \\\"?\\\" given exceeds the number of parameters "
            "present in the query.\n"
            "> SELECT broken\nerror: Error 23: no such column: broken\n");
  EXPECT_EQ(run.exitCode, 1);
  // "SELECT ?" is absent: it fails for lack of an argument before anything is sent, and the run
  // still goes on to the third statement.
  EXPECT_EQ(server.queries(),
            (std::vector<std::string>{"SELECT id, name FROM items", "SELECT broken"}));
}

TEST(Adaptercheck, RunsStatementsFromStandardInput) {
  FakeServer server(answer);
  std::string input = ::testing::TempDir() + "adaptercheck_input.sql";
  // The semicolons inside the literal and the comment end no statement, and the blank last line
  // adds none, so two statements arrive.
  std::ofstream(input) << "INSERT INTO t VALUES ('a;b');\n# a comment; still one\n"
                          "SELECT id, name FROM items;\n\n";
  ProgramRun run =
      runAdaptercheck("--connect=127.0.0.1:" + std::to_string(server.port()) + " < " + input);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(server.queries(),
            (std::vector<std::string>{"INSERT INTO t VALUES ('a;b')",
                                      "# a comment; still one\nSELECT id, name FROM items"}));
  EXPECT_NE(run.output.find("1 | one\n2 | \n(2 rows)\n"), std::string::npos) << run.output;
}

TEST(Adaptercheck, ReportsAConnectionFailure) {
  uint16_t port;
  {
    // Leaving the scope destroys the server, which leaves a port number with no listener behind
    // it.
    FakeServer gone(answer);
    port = gone.port();
  }
  ProgramRun run = runAdaptercheck("--connect 127.0.0.1:" + std::to_string(port) + " 'SELECT 1'");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.output.find("cannot connect"), std::string::npos) << run.output;
  EXPECT_EQ(runAdaptercheck("--connect localhost:x 'SELECT 1'").output,
            "adaptercheck: cannot connect: invalid integer: x\n");
}

}  // namespace
}  // namespace velmora::sqlite
