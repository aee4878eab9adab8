// Helpers for the evaluator and plan interpreter tests: IR from SQL text, a
// context over a fresh store in a temporary directory, and row builders.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/plan/lower_expr.h"
#include "velmoradb/plan/lower_select.h"
#include "velmoradb/query/parser.h"

namespace velmora::evaltest {

// The IR of one expression written in SQL.
inline IRExprPtr sqlExpr(std::string_view text) {
  Parser p(tokenize(text));
  return lowerExpr(p.parseExpr());
}

inline NodePtr sqlExprNode(std::string_view text) {
  Parser p(tokenize(text));
  return p.parseExpr();
}

// The plan of one SELECT written in SQL.
inline IRPlanPtr sqlPlan(std::string_view text) { return lowerSelect(parse(text)->stmts().at(0)); }

// A row of string values, as a scan builds them.
inline ValueRow textRow(std::initializer_list<std::pair<std::string, std::string>> cells) {
  ValueRow row;
  for (const auto& [k, v] : cells) setText(row, k, v);
  return row;
}

// A context over an empty store of its own; the directory goes with it.
class StoreFixture {
 public:
  StoreFixture() {
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("velmora-eval-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    ctx = std::make_shared<ExecutionContext>();
    ctx->lsm = newLSMTree(dir_.string(), 4 << 20);
    ctx->schemaLock = std::make_shared<std::recursive_mutex>();
  }
  ~StoreFixture() {
    ctx->lsm->close();
    std::filesystem::remove_all(dir_);
  }
  StoreFixture(const StoreFixture&) = delete;
  StoreFixture& operator=(const StoreFixture&) = delete;

  void put(const std::string& key, const std::string& value) { ctx->lsm->put(key, value); }

  ExecutionContextPtr ctx;

 private:
  std::filesystem::path dir_;
};

// The texts of one column over rows, in order ("<absent>" when missing).
inline std::vector<std::string> column(const std::vector<ValueRow>& rows, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    auto it = r.find(name);
    out.push_back(it == r.end() ? "<absent>" : valueToString(it->second));
  }
  return out;
}

}  // namespace velmora::evaltest
