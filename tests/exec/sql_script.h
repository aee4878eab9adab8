// A runner for SQL scripts in the style of sqllogictest, shared by the
// executor's tests. A script is a sequence of records separated by blank
// lines; lines beginning with "#" are comments:
//
//   statement ok              the statement succeeds
//   statement count N         it succeeds and reports N affected rows
//   statement error MESSAGE   it fails with exactly this message
//   query [rowsort] [colnames]
//   SELECT ...
//   ----
//   expected rows, one per line, cells separated by a tab (NULL as NULL);
//   with colnames the first line holds the column names
//   restart                   closes the database and opens it again
//   user [NAME]               later statements run on behalf of NAME (none: no user)
//
// The statement text is every line up to a blank line (or "----").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "velmoradb/exec/context.h"

namespace velmora::testing {

// A database directory opened with a context; reopen() closes and reopens.
class ScriptDatabase {
 public:
  explicit ScriptDatabase(std::string dir);
  ~ScriptDatabase();
  void reopen();
  void close();
  void setUser(std::string user) { user_ = std::move(user); ctx_->currentUser = user_; }
  ExecutionContext& ctx() { return *ctx_; }
  // Runs one statement text; an exception becomes a failed result.
  ExecResult run(const std::string& sql);

 private:
  std::string dir_;
  LSMTreePtr store_;
  ExecutionContextPtr ctx_;
  std::string user_;
};

// The cells of a result as the scripts write them.
std::vector<std::string> resultLines(const ExecResult& r, bool withColumnNames);

// Runs the script against a fresh database in dbDir; returns one message per
// failed record ("file:line: ..."), empty when all passed.
std::vector<std::string> runSqlScript(const std::string& scriptPath, const std::string& dbDir);
// The same on an open database (restart records reopen it).
std::vector<std::string> runSqlScriptOn(const std::string& scriptPath, ScriptDatabase& db);

// A fresh empty directory under the system's temporary directory.
std::string freshTempDir(const std::string& tag);

}  // namespace velmora::testing
