// The graph built-ins where SQL scripts cannot reach: without an execution
// context, under a schema lock the thread already holds, and the conversion
// of every kind of cell value into JSON.
#include "velmoradb/exec/eval/graph_builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "db_fixture.h"
#include "eval_test_util.h"
#include "velmoradb/exec/eval/eval_text.h"

namespace velmora {
namespace {

TEST(GraphBuiltins, WithoutAContextEveryOneAnswersAnEmptyArray) {
  for (const char* sql : {"similarity_nodes('g')", "similarity_nodes('g', 'adamic_adar')", "node2vec_embed('g', 4)",
                          "node2vec_embed('g', -4)", "CYPHER('MATCH (a) RETURN id')", "cypher('DELETE FROM t')"}) {
    EXPECT_EQ(evalExprOld(evaltest::sqlExpr(sql), nullptr, {}), "[]") << sql;
  }
}

TEST(GraphBuiltins, ValuesBecomeJsonOfTheirKind) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    Value value;
    const char* json;
  } cases[] = {
      {Value(), "null"},
      {Value::ofBool(true), "true"},
      {Value::ofInt8(-8), "-8"},
      {Value::ofInt16(300), "300"},
      {Value::ofInt32(-70000), "-70000"},
      {Value::ofInt64(INT64_MIN), "-9223372036854775808"},
      {Value::ofFloat32(0.1f), "0.1"},
      {Value::ofFloat64(2.0), "2.0"},
      {Value::ofFloat64(std::nan("")), "\"nan\""},
      {Value::ofFloat64(inf), "\"inf\""},
      {Value::ofFloat64(-inf), "\"-inf\""},
      {Value::ofString("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\""},
      {Value::ofJson("{\"k\": [1, 2.5]}"), "{\"k\":[1,2.5]}"},
      {Value::ofJson("not json"), "\"not json\""},
      {Value::ofArray({Value::ofInt32(1), Value(), Value::ofString("x")}), "[1,null,\"x\"]"},
      {Value::ofObject({{"b", Value::ofInt64(1)}, {"a", Value::ofBool(false)}}), "{\"b\":1,\"a\":false}"},
      {Value::ofVector({0.5f, -1.0f}), "[0.5,-1.0]"},
  };
  for (const auto& c : cases) EXPECT_EQ(compactJson(valueToJson(c.value)), c.json) << c.json;
}

class GraphBuiltinsDb : public testing::DatabaseTest {
 protected:
  GraphBuiltinsDb() : DatabaseTest("graph-builtins") {}
};

// A schema statement holds the schema lock while it runs; a built-in
// evaluated inside it, even one whose statement advances a sequence (which
// takes the lock too), must go through on the same thread.
TEST_F(GraphBuiltinsDb, BuiltinsRunWhileTheThreadHoldsTheSchemaLock) {
  ASSERT_TRUE(run("CREATE GRAPH g").success);
  ASSERT_TRUE(run("INSERT INTO g_nodes (id, node_label) VALUES (1, 'a'), (2, 'b'), (3, 'c')").success);
  ASSERT_TRUE(run("INSERT INTO g_edges (source_id, dest_id) VALUES (1, 3), (2, 3)").success);
  std::lock_guard<std::recursive_mutex> held(*ctx_->schemaLock);
  ExecResult r = run(
      "SELECT cypher('MATCH (a) WHERE nextval(\\'s\\') > 0 RETURN id LIMIT 1') AS c, similarity_nodes('g') AS s, "
      "node2vec_embed('g', 1) ->> '3' AS e");
  ASSERT_TRUE(r.success) << r.message;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(valueToString(r.rows[0].at("c")), "[{\"id\":1}]");
  EXPECT_EQ(valueToString(r.rows[0].at("s")), "[{\"node_a\":1,\"node_b\":2,\"similarity\":1.0}]");
  EXPECT_EQ(valueToString(r.rows[0].at("e")), "[0.0]");
  EXPECT_TRUE(run("CREATE GRAPH h").success);
}

}  // namespace
}  // namespace velmora
