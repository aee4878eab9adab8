// SELECT: WITH results last exactly as long as their statement.
#include "velmoradb/exec/statements/select_stmt.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "sql_script.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/exec/execute.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(SelectStatement, WithResultsAreGoneAfterTheStatementOnEveryExit) {
  std::string dir = testing::freshTempDir("select");
  auto store = newLSMTree(dir, kDefaultMemtableSize);
  auto ctx = newExecutionContext(store);
  auto run = [&](const std::string& sql) { return executeQuery(ctx, parse(sql)); };
  ASSERT_TRUE(run("CREATE TABLE t (a INT PRIMARY KEY)").success);
  ASSERT_TRUE(run("INSERT INTO t (a) VALUES (1), (2)").success);

  // y reads x, so x's rows must still be there while y is answered. Of the values 1 and 2 only 2
  // passes a > 1, hence one row.
  ExecResult r = run("WITH x AS (SELECT a FROM t), y AS (SELECT a FROM x WHERE a > 1) SELECT a FROM y");
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.rows.size(), 1u);
  EXPECT_TRUE(ctx->cteResults.empty());

  // Adding a row's value to the largest int64 overflows, so this statement leaves by an exception,
  // and the results must be cleared on that path too.
  EXPECT_THROW(run("WITH x AS (SELECT a FROM t), y AS (SELECT 9223372036854775807 + a AS b FROM x) SELECT b FROM y"),
               VelmoraError);
  EXPECT_TRUE(ctx->cteResults.empty());

  // A WITH name shadows a table only inside its statement.
  r = run("WITH t AS (SELECT 5 AS a) SELECT a FROM t");
  // The row count tells which t was read: one row for the WITH result, two for the table.
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(run("SELECT a FROM t").rows.size(), 2u);
  // The context was made on the store, so it is released before the store closes, and the files go
  // last.
  ctx.reset();
  store->close();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmora
