// A test fixture holding one fresh database: its directory, its store and an
// execution context over it, with run() executing one statement text, and
// the helpers the executor tests share around it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sql_script.h"
#include "velmoradb/exec/context.h"
#include "velmoradb/exec/execute.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/query/parser.h"
#include "velmoradb/storage/lsm.h"

namespace velmora::testing {

class DatabaseTest : public ::testing::Test {
 protected:
  explicit DatabaseTest(std::string tag) : tag_(std::move(tag)) {}

  void SetUp() override {
    dir_ = freshTempDir(tag_);
    store_ = newLSMTree(dir_, kDefaultMemtableSize);
    ctx_ = newExecutionContext(store_);
  }
  void TearDown() override {
    ctx_.reset();
    if (!store_->isClosed()) store_->close();
    std::filesystem::remove_all(dir_);
  }
  ExecResult run(const std::string& sql) { return executeQuery(ctx_, parse(sql)); }
  // Runs a statement the test cannot go on without.
  void must(const std::string& sql) {
    ExecResult r = run(sql);
    ASSERT_TRUE(r.success) << sql << ": " << r.message;
  }
  // Runs a statement that should succeed and answers its result.
  ExecResult runExpectingSuccess(const std::string& sql) {
    ExecResult r = run(sql);
    EXPECT_TRUE(r.success) << sql << ": " << r.message;
    return r;
  }
  // Sets a setting of the context; an empty value clears it.
  void useSetting(const std::string& name, const std::string& value) {
    if (value.empty()) {
      ctx_->settings.erase(name);
    } else {
      ctx_->settings[name] = value;
    }
  }
  // Closes the store and opens the database again in a fresh context.
  void reopen() {
    ctx_.reset();
    store_->close();
    store_ = newLSMTree(dir_, kDefaultMemtableSize);
    ctx_ = newExecutionContext(store_);
  }

  std::string tag_;
  std::string dir_;
  LSMTreePtr store_;
  ExecutionContextPtr ctx_;
};

// The rows as lines of the result columns' texts, in the order they came,
// each text followed by "|" ("<none>" for a column the row lacks).
inline std::vector<std::string> cellLines(const ExecResult& r) {
  std::vector<std::string> out;
  for (const auto& row : r.rows) {
    std::string line;
    for (const auto& c : r.columns) {
      auto it = row.find(c);
      line += (it == row.end() ? std::string("<none>") : valueToString(it->second)) + "|";
    }
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace velmora::testing
