// enginecheck: the engine's host program. Opens a database directory, runs
// statements given as arguments or read from standard input, and prints each
// result followed by one status line.
#include <ext/stdio_filebuf.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "shell.h"
#include "velmoradb/ai/host_settings.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/core/logging.h"
#include "velmoradb/exec/execute.h"
#include "velmoradb/exec/statements/database_stmts.h"
#include "velmoradb/query/parser.h"
#include "velmoradb/storage/fileops.h"
#include "velmoradb/storage/lsm.h"

using namespace velmora;

namespace {

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "unknown"
#endif

const char* kUsage =
    "usage: enginecheck [--db DIR] [--tsv] [--user NAME] [--verbose] [STATEMENT ...]\n"
    "       enginecheck --version | --help\n"
    "  Opens the database in DIR (default: ./velmora-data, created when missing)\n"
    "  and runs each STATEMENT; without statements it reads them from standard\n"
    "  input, each ending with ';'. Results print as tables (--tsv: tab-separated),\n"
    "  then one line: OK <affected rows> [message] or ERROR <message>.\n"
    "  --user NAME runs the statements on behalf of that user (grants, policies\n"
    "  and the superuser rule of schema statements apply).\n"
    "  --verbose also shows the store's notes (tables loaded) and the log's\n"
    "  informational lines; warnings always show, on standard error.\n"
    "  DIR is the database named default; CREATE DATABASE name makes another in\n"
    "  DIR/databases/name, and USE name switches to it (the prompt shows which).\n"
    "Environment (the AI built-ins answer empty results without an address):\n"
    "  VELMORA_EMBED_URL, VELMORA_EMBED_MODEL, VELMORA_EMBED_KEY   embedding endpoint\n"
    "  VELMORA_LLM_URL (completion form) or VELMORA_LLM_CHAT_URL (chat form),\n"
    "  VELMORA_LLM_MODEL, VELMORA_LLM_KEY                          text-generation endpoint\n"
    "  Keys are sent as bearer tokens and never printed.\n";

// Set by SIGINT while the shell waits for a line at its prompt.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int) { interrupted = 1; }

// Catches SIGINT for its lifetime, so Ctrl-C at the prompt ends the wait for
// a line instead of the program; outside it (while a statement runs) SIGINT
// acts as it always does. SIGINT stays blocked except inside waitForInput,
// which unblocks it only while it waits: a Ctrl-C that comes just before the
// wait begins is not lost behind a read that would block.
class InterruptAtPrompt {
 public:
  explicit InterruptAtPrompt(bool active) : active_(active) {
    if (!active_) return;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigprocmask(SIG_BLOCK, &block, &savedMask_);
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, &saved_);
  }
  ~InterruptAtPrompt() {
    if (!active_) return;
    // Unblocked first, so a Ctrl-C pending now reaches the handler.
    sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
    sigaction(SIGINT, &saved_, nullptr);
  }
  InterruptAtPrompt(const InterruptAtPrompt&) = delete;
  InterruptAtPrompt& operator=(const InterruptAtPrompt&) = delete;

  // Waits until the terminal has a line or Ctrl-C is pressed; false for Ctrl-C.
  // A terminal hands over one whole line per read, so once the previous line
  // is taken nothing waits in the stream's buffer.
  bool waitForInput() {
    if (!active_) return true;
    sigset_t waiting = savedMask_;
    sigdelset(&waiting, SIGINT);
    pollfd p{STDIN_FILENO, POLLIN, 0};
    while (!interrupted && ppoll(&p, 1, nullptr, &waiting) < 0 && errno == EINTR) {
    }
    return !interrupted;
  }

 private:
  bool active_;
  sigset_t savedMask_{};
  struct sigaction saved_ {};
};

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

  // Runs a whole text; one whose quote is never closed runs not at all.
  void runText(const std::string& text, int64_t firstLine = 1) {
    std::vector<Token> tokens;
    try {
      tokens = tokenize(text);
      std::string open = shell::unterminatedQuote(text, firstLine);
      if (!open.empty()) {
        report(errResult(open));
        return;
      }
    } catch (const std::exception& e) {
      report(errResult(e.what()));
      return;
    }
    runTokens(tokens, true);
  }

  // Reads statements line by line; a buffer runs once its last token is a
  // ";", so a program on the other end of a pipe sees each result at once.
  // At a terminal Ctrl-C discards the statement being typed; a second one
  // with nothing typed since, like Ctrl-D, ends the input.
  void runInput(std::istream& in, bool interactive) {
    std::string buffer;
    std::string line;
    int64_t lineNo = 0;       // lines read so far
    int64_t bufferLine = 1;   // the input line the buffer starts at
    bool justInterrupted = false;
    auto prompt = [&] {
      // The prompt names the database the statements go to.
      if (interactive) {
        std::string name = "velmora:" + ctx->currentDatabase;
        *out << (buffer.empty() ? name + "> " : std::string(name.size() - 3, ' ') + "...> ") << std::flush;
      }
    };
    while (true) {
      bool got;
      {
        // Caught from before the prompt shows, so a Ctrl-C typed as soon as
        // it appears never meets the default action.
        InterruptAtPrompt atPrompt(interactive);
        prompt();
        line.clear();
        got = atPrompt.waitForInput() && std::getline(in, line);
      }
      if (interrupted) {
        interrupted = 0;
        in.clear();
        std::clearerr(stdin);
        bool nothingTyped = buffer.empty() && (!got || line.empty());
        if (nothingTyped && justInterrupted) break;
        justInterrupted = true;
        *out << (nothingTyped ? "\n(Ctrl-C again or Ctrl-D to quit)\n" : "\n(statement discarded)\n");
        buffer.clear();
        continue;
      }
      if (!got) break;
      justInterrupted = false;
      if (buffer.empty()) bufferLine = lineNo + 1;
      ++lineNo;
      buffer += line;
      buffer += '\n';
      std::vector<Token> tokens;
      try {
        tokens = tokenize(buffer);
      } catch (const VelmoraError&) {
        continue;  // an unclosed comment: read on
      }
      size_t last = tokens.size();
      while (last > 0 && (tokens[last - 1].kind == TokenKind::tkEof || tokens[last - 1].kind == TokenKind::tkNewline))
        --last;
      if (last == 0) {
        buffer.clear();
      } else if (shell::endsWithStatementEnd(tokens)) {
        runTokens(tokens, false);
        buffer.clear();
      }
    }
    if (interactive) *out << '\n';
    if (!buffer.empty()) runText(buffer, bufferLine);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "velmora-data";
  std::string user;
  bool verbose = false;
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
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a == "--user" || a.rfind("--user=", 0) == 0) {
      if (a == "--user" && i + 1 >= argc) {
        std::cerr << "enginecheck: --user needs a name\n" << kUsage;
        return 2;
      }
      user = a == "--user" ? argv[++i] : a.substr(7);
    } else if (a == "--version") {
      std::cout << "enginecheck (Velmora) " << VELMORA_VERSION << "\n";
      return 0;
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

  // An open tells only what a user should act on: the store's table counts and
  // the log's informational lines ("Creating database ...") wait for --verbose.
  if (!verbose) {
    setStorageInfoNotes(false);
    defaultLogger().minLevel = LogLevel::llWarn;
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
  HostDatabases host;
  try {
    store = newLSMTree(dir, kDefaultMemtableSize);
    host = openHostDatabases(dir, store);
    sh.ctx = host.conn;
    sh.ctx->currentUser = user;
    sh.ctx->embedder = ai::embeddingClientFromEnvironment(std::getenv);
    sh.ctx->llm = ai::llmClientFromEnvironment(std::getenv);
  } catch (const std::exception& e) {
    std::cerr << "enginecheck: cannot open the database in '" << dir << "': " << e.what() << "\n";
    return 1;
  }
  if (interactive)
    *sh.out << "Velmora shell on '" << dir
            << "'. End each statement with ';'; Ctrl-C discards the statement being typed, Ctrl-D quits.\n";
  if (statements.empty()) {
    sh.runInput(std::cin, interactive);
  } else {
    for (const auto& s : statements) sh.runText(s);
  }
  sh.ctx.reset();
  host.conn.reset();
  try {
    // Named databases first; the registry's end then lets go of their contexts.
    for (const std::string& name : host.registry->listDatabases())
      if (name != "default") host.registry->getDatabaseInfo(name)->lsm->close();
    host.registry.reset();
    store->close();
  } catch (const std::exception& e) {
    std::cerr << "enginecheck: closing the database failed: " << e.what() << "\n";
    return 1;
  }
  return sh.failed ? 1 : 0;
}
