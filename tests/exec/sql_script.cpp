// The SQL-script runner of the executor's tests.
#include "sql_script.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "velmoradb/exec/execute.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/query/parser.h"
#include "velmoradb/storage/lsm.h"

namespace velmora::testing {

namespace fs = std::filesystem;

// reopen() begins with close(), which finds nothing to close on this first call.
ScriptDatabase::ScriptDatabase(std::string dir) : dir_(std::move(dir)) { reopen(); }

// An exception that leaves a destructor ends the program, so a failing close is swallowed here.
// Call close() directly to see its error.
ScriptDatabase::~ScriptDatabase() {
  try {
    close();
  } catch (...) {
  }
}

void ScriptDatabase::close() {
  // The context was built on the store and goes first. Both pointers are empty afterwards, so a
  // second close() does nothing.
  ctx_.reset();
  if (store_) store_->close();
  store_.reset();
}

void ScriptDatabase::reopen() {
  close();
  store_ = newLSMTree(dir_, kDefaultMemtableSize);
  ctx_ = newExecutionContext(store_);
  // Each reopen makes a new context, so the user is set again and outlives a restart.
  ctx_->currentUser = user_;
}

// Exceptions from parsing and from execution come back as a failed result, so a script can check
// their message like any other error.
ExecResult ScriptDatabase::run(const std::string& sql) {
  try {
    return executeQuery(ctx_, parse(sql));
  } catch (const std::exception& e) {
    return errResult(e.what());
  }
}

std::vector<std::string> resultLines(const ExecResult& r, bool withColumnNames) {
  std::vector<std::string> lines;
  auto join = [](const std::vector<std::string>& cells) {
    std::string s;
    for (size_t i = 0; i < cells.size(); ++i) s += (i ? "\t" : "") + cells[i];
    return s;
  };
  if (withColumnNames) lines.push_back(join(r.columns));
  for (const auto& row : r.rows) {
    std::vector<std::string> cells;
    for (const auto& c : r.columns) {
      // A column the row lacks prints as NULL, just like a value whose text is the null text.
      auto it = row.find(c);
      std::string text = it == row.end() ? std::string(kNullText) : valueToString(it->second);
      cells.push_back(text == kNullText ? "NULL" : text);
    }
    lines.push_back(join(cells));
  }
  return lines;
}

namespace {

// Dropping the carriage return lets scripts with Windows line ends work, and a line of only blanks
// becomes empty and so ends a record.
std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
  return s;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += "  " + l + "\n";
  return s;
}

}  // namespace

std::vector<std::string> runSqlScript(const std::string& scriptPath, const std::string& dbDir) {
  ScriptDatabase db(dbDir);
  return runSqlScriptOn(scriptPath, db);
}

// Runs the records in order and goes on after a failure, so one run reports all mismatches; an
// empty result means the script passed. A script that cannot be opened counts as a failure.
std::vector<std::string> runSqlScriptOn(const std::string& scriptPath, ScriptDatabase& db) {
  std::ifstream in(scriptPath);
  std::vector<std::string> failures;
  if (!in) return {scriptPath + ": cannot open"};
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(trimRight(l));
  std::string name = fs::path(scriptPath).filename().string();

  size_t i = 0;
  // The end of the file counts as blank, so the loops that read a record's body stop there without
  // a bounds check of their own.
  auto blank = [&](size_t k) { return k >= lines.size() || lines[k].empty(); };
  while (i < lines.size()) {
    // A # line is skipped only between records; inside a record it belongs to the SQL.
    if (lines[i].empty() || lines[i][0] == '#') {
      ++i;
      continue;
    }
    // Counted from 1 for messages, so the header is lines[recordLine - 1].
    size_t recordLine = i + 1;
    std::istringstream head(lines[i]);
    std::string word;
    head >> word;
    auto where = [&] { return name + ":" + std::to_string(recordLine) + ": "; };
    if (word == "restart") {
      db.reopen();
      ++i;
      continue;
    }
    if (word == "user") {
      // Later statements run on behalf of this user (none: no user), also after a restart.
      std::string user;
      head >> user;
      db.setUser(user);
      ++i;
      continue;
    }
    std::string option;
    std::vector<std::string> options;
    while (head >> option) options.push_back(option);
    ++i;
    std::string sql;
    while (!blank(i) && lines[i] != "----") sql += lines[i++] + "\n";
    if (word == "statement") {
      ExecResult r = db.run(sql);
      // A bare "statement" must succeed, and "statement count 3" must also affect exactly 3 rows;
      // a count without a number expects 0.
      std::string mode = options.empty() ? "ok" : options[0];
      if (mode == "ok" && !r.success) {
        failures.push_back(where() + "expected success, got: " + r.message + "\n  " + sql);
      } else if (mode == "count") {
        std::string want = options.size() > 1 ? options[1] : "0";
        if (!r.success || std::to_string(r.affectedRows) != want)
          failures.push_back(where() + "expected " + want + " affected rows, got " +
                             (r.success ? std::to_string(r.affectedRows) : "error: " + r.message));
      } else if (mode == "error") {
        // The message is cut from the raw header, as splitting into words would lose repeated
        // blanks. From "statement error no such table" it takes " no such table", drops one blank
        // and requires the whole message to be equal.
        std::string want = lines[recordLine - 1].substr(lines[recordLine - 1].find("error") + 5);
        if (!want.empty() && want[0] == ' ') want.erase(0, 1);
        if (r.success)
          failures.push_back(where() + "expected error '" + want + "', statement succeeded\n  " + sql);
        else if (r.message != want)
          failures.push_back(where() + "expected error '" + want + "', got '" + r.message + "'");
      }
    } else if (word == "query") {
      bool rowsort = std::count(options.begin(), options.end(), "rowsort") > 0;
      bool colnames = std::count(options.begin(), options.end(), "colnames") > 0;
      std::vector<std::string> expected;
      if (i < lines.size() && lines[i] == "----") {
        ++i;
        while (!blank(i)) expected.push_back(lines[i++]);
      }
      ExecResult r = db.run(sql);
      if (!r.success) {
        failures.push_back(where() + "query failed: " + r.message + "\n  " + sql);
      } else {
        std::vector<std::string> actual = resultLines(r, colnames);
        // Script lines were trimmed when read, so a result line ending in an empty cell matches
        // only if its trailing tab goes too.
        for (auto& l : actual) l = trimRight(l);
        if (rowsort) {
          // The line of column names stays on top while the rows below it are sorted. The size
          // checks keep begin() + skip within an empty list.
          size_t skip = colnames ? 1 : 0;
          if (actual.size() >= skip) std::sort(actual.begin() + skip, actual.end());
          if (expected.size() >= skip) std::sort(expected.begin() + skip, expected.end());
        }
        if (actual != expected)
          failures.push_back(where() + "rows differ\n" + sql + "expected:\n" + joinLines(expected) +
                             "actual:\n" + joinLines(actual));
      }
    } else {
      // What remains after the SQL, such as a ---- block, is skipped up to the next blank line so
      // that it is not read as further records.
      failures.push_back(where() + "unknown record '" + word + "'");
      while (!blank(i)) ++i;
    }
  }
  return failures;
}

std::string freshTempDir(const std::string& tag) {
  std::random_device rd;
  // Two random numbers in the name keep test runs apart, and a leftover directory of the same name
  // is emptied first. The caller has to remove the directory when done.
  fs::path p = fs::temp_directory_path() / ("velmora-" + tag + "-" + std::to_string(rd()) + std::to_string(rd()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p.string();
}

}  // namespace velmora::testing
