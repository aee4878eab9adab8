// Two copies of one database, reopened so that what an open leaves for its
// first use (indexes, graphs) waits there (the lazy road) or is filled before
// the first statement (the eager road): the same statements must answer the
// same on both roads, also after writes made before the first read, and
// again once both are reopened.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sql_script.h"

namespace velmora::testing {

// Each statement with its answer ("ok" or the error) and its result lines.
std::vector<std::string> answers(ScriptDatabase& db, const std::vector<std::string>& statements);

template <size_t N>
std::vector<std::string> statementList(const char* const (&texts)[N]) {
  return std::vector<std::string>(std::begin(texts), std::end(texts));
}

class LazyFillRoads : public ::testing::Test {
 protected:
  // `fillAll` fills on the eager road what the open left waiting.
  LazyFillRoads(std::vector<std::string> schema, std::vector<std::string> queries,
                std::function<void(ExecutionContext&)> fillAll)
      : schema_(std::move(schema)), queries_(std::move(queries)), fillAll_(std::move(fillAll)) {}

  void SetUp() override;
  void TearDown() override;

  // The same database in both directories; `spoil` changes it in the store
  // (in the eager one too unless `lazyOnly`).
  void build(const std::function<void(ExecutionContext&)>& spoil = nullptr, bool lazyOnly = false);

  // What the queries answer on a reopened database, after `writes`; and
  // what they answer after one more reopen.
  std::vector<std::string> road(const std::string& dir, bool eager,
                                const std::vector<std::string>& writes);
  void expectSameRoads(const std::vector<std::string>& writes = {});
  // What `run` answers on each reopened database (the eager one filled
  // first) must be the same.
  void expectSameOnBothRoads(
      const std::function<std::vector<std::string>(ScriptDatabase& db, bool eager)>& run);

  // The queries' answers; a fixture may run them as other users too.
  virtual std::vector<std::string> queryAnswers(ScriptDatabase& db) { return answers(db, queries_); }

  std::vector<std::string> schema_, queries_;
  std::function<void(ExecutionContext&)> fillAll_;
  std::string lazyDir_, eagerDir_;
};

}  // namespace velmora::testing
