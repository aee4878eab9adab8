// enginecheck: the engine's host program. Opens a database directory, runs
// statements given as arguments or read from standard input, and prints each
// result followed by one status line.
#include <ext/stdio_filebuf.h>
#include <unistd.h>

#include <cstdio>

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "shell.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/exec/execute.h"
#include "velmoradb/query/parser.h"
#include "velmoradb/storage/lsm.h"

using namespace velmora;

namespace {

const char* kUsage =
    "usage: enginecheck [--db DIR] [--tsv] [--user NAME] [STATEMENT ...]\n"
    "  Opens the database in DIR (default: ./velmora-data, created when missing)\n"
    "  and runs each STATEMENT; without statements it reads them from standard\n"
    "  input, each ending with ';'. Results print as tables (--tsv: tab-separated),\n"
    "  then one line: OK <affected rows> [message] or ERROR <message>.\n"
    "  --user NAME runs the statements on behalf of that user (grants, policies\n"
    "  and the superuser rule of schema statements apply).\n";

struct Shell {
  ExecutionContextPtr ctx;
  std::ostream* out = &std::cout;  // results, prompts and status lines
  bool tsv = false;
  bool failed = false;

  void report(const ExecResult& r) {
    if (r.success && !r.columns.empty()) {
      if (tsv)
        shell::printTsv(*out, r);
      else
        shell::printTable(*out, r);
    }
    shell::printStatus(*out, r);
    if (!r.success) failed = true;
    out->flush();
  }

  void runStatement(const NodePtr& stmt) {
    NodePtr list = newNode(NodeKind::nkStatementList);
    list->stmts().push_back(stmt);
    try {
      report(executeQuery(ctx, list));
    } catch (const std::exception& e) {
      report(errResult(e.what()));
    }
  }

  void runTokens(const std::vector<Token>& tokens, bool includeTail) {
    for (const auto& piece : shell::splitStatements(tokens, includeTail)) {
      NodePtr list;
      try {
        list = parse(piece);
      } catch (const std::exception& e) {
        report(errResult(e.what()));
        continue;
      }
      for (const auto& stmt : list->stmts()) runStatement(stmt);
    }
  }

  void runText(const std::string& text) {
    std::vector<Token> tokens;
    try {
      tokens = tokenize(text);
    } catch (const std::exception& e) {
      report(errResult(e.what()));
      return;
    }
    runTokens(tokens, true);
  }

  // Reads statements line by line; a buffer runs once its last token is a
  // ";", so a program on the other end of a pipe sees each result at once.
  void runInput(std::istream& in, bool interactive) {
    std::string buffer;
    std::string line;
    auto prompt = [&] {
      if (interactive) *out << (buffer.empty() ? "velmora> " : "     ...> ") << std::flush;
    };
    prompt();
    while (std::getline(in, line)) {
      buffer += line;
      buffer += '\n';
      std::vector<Token> tokens;
      try {
        tokens = tokenize(buffer);
      } catch (const VelmoraError&) {
        prompt();  // an unclosed comment: read on
        continue;
      }
      size_t last = tokens.size();
      while (last > 0 && (tokens[last - 1].kind == TokenKind::tkEof || tokens[last - 1].kind == TokenKind::tkNewline))
        --last;
      if (last == 0) {
        buffer.clear();
      } else if (tokens[last - 1].kind == TokenKind::tkSemicolon) {
        runTokens(tokens, false);
        buffer.clear();
      }
      prompt();
    }
    if (interactive) *out << '\n';
    if (!buffer.empty()) runText(buffer);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "velmora-data";
  std::string user;
  Shell sh;
  std::vector<std::string> statements;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--db") {
      if (i + 1 >= argc) {
        std::cerr << "enginecheck: --db needs a directory\n" << kUsage;
        return 2;
      }
      dir = argv[++i];
    } else if (a.rfind("--db=", 0) == 0) {
      dir = a.substr(5);
    } else if (a == "--tsv") {
      sh.tsv = true;
    } else if (a == "--user" || a.rfind("--user=", 0) == 0) {
      if (a == "--user" && i + 1 >= argc) {
        std::cerr << "enginecheck: --user needs a name\n" << kUsage;
        return 2;
      }
      user = a == "--user" ? argv[++i] : a.substr(7);
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--") {
      for (++i; i < argc; ++i) statements.push_back(argv[i]);
    } else if (a.size() > 1 && a[0] == '-' && a.find(' ') == std::string::npos) {
      std::cerr << "enginecheck: unknown option " << a << "\n" << kUsage;
      return 2;
    } else {
      statements.push_back(a);
    }
  }

  bool interactive = statements.empty() && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  // The store prints its notes ("[INFO] Loaded ...", warnings) on standard
  // output. Here standard output carries results only, so that a program
  // reading them (--tsv) never meets a note: the notes go to standard error.
  std::cout.flush();
  std::fflush(stdout);
  int resultsFd = dup(STDOUT_FILENO);
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> resultsBuf;
  std::unique_ptr<std::ostream> results;
  if (resultsFd >= 0 && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
    resultsBuf = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(resultsFd, std::ios::out);
    results = std::make_unique<std::ostream>(resultsBuf.get());
    sh.out = results.get();
  }

  LSMTreePtr store;
  try {
    store = newLSMTree(dir, kDefaultMemtableSize);
    sh.ctx = newExecutionContext(store);
    sh.ctx->currentUser = user;
  } catch (const std::exception& e) {
    std::cerr << "enginecheck: cannot open the database in '" << dir << "': " << e.what() << "\n";
    return 1;
  }
  if (interactive)
    *sh.out << "Velmora shell on '" << dir << "'. End each statement with ';', Ctrl-D to quit.\n";
  if (statements.empty()) {
    sh.runInput(std::cin, interactive);
  } else {
    for (const auto& s : statements) sh.runText(s);
  }
  sh.ctx.reset();
  try {
    store->close();
  } catch (const std::exception& e) {
    std::cerr << "enginecheck: closing the database failed: " << e.what() << "\n";
    return 1;
  }
  return sh.failed ? 1 : 0;
}
