// adaptercheck: runs statements through the SQLite-style adaptor against a
// running server and prints their rows and failures, so the client can be
// tried by hand.
//
//   adaptercheck [--connect host:port] [STATEMENT ...]
//
// Without statements on the command line, statements are read from standard
// input, separated by ";" (outside quoted text and comments).
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "adaptors/velmora_sqlite.h"

namespace {

using namespace velmora;

void usage(std::ostream& os) {
  os << "usage: adaptercheck [--connect host:port] [STATEMENT ...]\n"
        "Runs each STATEMENT (or the ';'-separated statements on standard input)\n"
        "through the adaptor and prints the rows. The default connection is\n"
        "127.0.0.1:9472.\n";
}

// Text of blanks alone must return early, since substr throws when its start is npos. For " a b\n"
// the first kept index is 1 and the last is 3, so three characters remain.
std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Copies quoted text and comments across whole, so a ";" inside them never reaches the splitting
// branch. A skipQuoted result equal to pos means that nothing to skip starts there.
std::vector<std::string> splitStatements(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = sqlite::skipQuoted(text, pos);
    if (end != pos) {
      current.append(text, pos, end - pos);
      pos = end;
    } else if (text[pos] == ';') {
      out.push_back(trim(current));
      current.clear();
      ++pos;
    } else {
      current.push_back(text[pos++]);
    }
  }
  // The last statement needs no ";" after it.
  out.push_back(trim(current));
  // Drops what ";;" or a trailing ";" leaves behind: "a; ;b;" gives just "a" and "b".
  std::erase_if(out, [](const std::string& s) { return s.empty(); });
  return out;
}

// Runs one statement; false when it failed.
bool runStatement(const sqlite::DbHandle& db, const std::string& statement) {
  try {
    // Reading the rows is inside the try as well, so a failure partway is reported after the rows
    // already printed, with no count line.
    sqlite::FastRows rows = sqlite::fastRows(db, sqlite::sql(statement));
    size_t count = 0;
    for (const sqlite::Row& row : rows) {
      for (size_t i = 0; i < row.size(); ++i) std::cout << (i ? " | " : "") << row[i];
      std::cout << "\n";
      ++count;
    }
    std::cout << "(" << count << (count == 1 ? " row)\n" : " rows)\n");
    return true;
  } catch (const sqlite::DbError& e) {
    std::cout << "DbError: " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cout << "error: " << e.what() << "\n";
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string connection;
  std::vector<std::string> statements;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--connect") {
      // The value is the next argument, so there must be one before ++i steps onto it.
      if (i + 1 == argc) {
        usage(std::cerr);
        return 2;
      }
      connection = argv[++i];
    } else if (arg.rfind("--connect=", 0) == 0) {
      // 10 is the length of "--connect=".
      connection = arg.substr(10);
    } else if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      return 0;
    } else {
      // An argument is one statement as it stands; it does not go through splitStatements, so a
      // ";" in it stays.
      statements.push_back(arg);
    }
  }
  if (statements.empty()) {
    // Input is read to its end before the connection opens, so nothing runs while it is still
    // being typed. The extra parentheses keep this from being parsed as a function declaration.
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    statements = splitStatements(input);
  }

  sqlite::DbHandle db;
  try {
    db = sqlite::open(connection, "", "", "");
  } catch (const std::exception& e) {
    std::cerr << "adaptercheck: cannot connect: " << e.what() << "\n";
    return 2;
  }
  bool ok = true;
  for (const std::string& s : statements) {
    std::cout << "> " << s << "\n";
    // runStatement stands first so that && cannot skip it: statements after a failed one still
    // run, and ok stays false.
    ok = runStatement(db, s) && ok;
  }
  sqlite::close(db);
  // Status 1 means a statement failed; 2 is kept for bad usage or a failed connection.
  return ok ? 0 : 1;
}
