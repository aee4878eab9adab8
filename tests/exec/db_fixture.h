// A test fixture holding one fresh database: its directory, its store and an
// execution context over it, with run() executing one statement text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sql_script.h"
#include "velmoradb/exec/context.h"
#include "velmoradb/exec/execute.h"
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

  std::string tag_;
  std::string dir_;
  LSMTreePtr store_;
  ExecutionContextPtr ctx_;
};

}  // namespace velmora::testing
