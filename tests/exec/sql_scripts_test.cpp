// Runs every SQL script in tests/exec/scripts against a fresh database.
#include <gtest/gtest.h>

#include <filesystem>

#include "sql_script.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

fs::path scriptDir() { return fs::path(VELMORA_SCRIPT_DIR); }

// directory_iterator throws when the directory is missing, so the check yields an empty list
// instead. Its order is unspecified; sorting keeps the test order stable.
std::vector<std::string> scriptNames() {
  std::vector<std::string> names;
  if (fs::is_directory(scriptDir()))
    for (const auto& e : fs::directory_iterator(scriptDir()))
      if (e.path().extension() == ".test") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SqlScript : public ::testing::TestWithParam<std::string> {};

TEST_P(SqlScript, Passes) {
  std::string dir = freshTempDir("script");
  auto failures = runSqlScript((scriptDir() / (GetParam() + ".test")).string(), dir);
  fs::remove_all(dir);
  for (const auto& f : failures) ADD_FAILURE() << f;
}

// The script's stem becomes the test name, and GoogleTest accepts only letters, digits and
// underscores there, so a script called a-b.test would not register.
INSTANTIATE_TEST_SUITE_P(Scripts, SqlScript, ::testing::ValuesIn(scriptNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace velmora::testing
