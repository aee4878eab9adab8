// Vector text reading and row id text.
#include "velmoradb/exec/rows/vector_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>

#include "velmoradb/ai/embed.h"
#include "velmoradb/exec/context.h"
#include "velmoradb/exec/rows/row_format.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

// Checks how vector text becomes floats, how a row key yields its id text, and how a document id
// leads back to a row's id. All but the last test call plain functions on literal input. The last
// one opens a store in a temporary directory and adds a policy and then a WITH result to one
// context, so its expectations depend on their order.
TEST(VectorTextTest, ParseVectorString) {
  using V = std::vector<float>;
  // An element that is no number is dropped instead of failing the text. Brackets come off only as
  // a pair: "[1,2" splits into "[1", which is dropped, and "2".
  struct Case {
    std::string text;
    V want;
  } cases[] = {
      {"[1, 2.5, -3]", {1, 2.5, -3}},
      {"(1,2.5,-3)", {1, 2.5, -3}},
      {"1,2.5,-3", {1, 2.5, -3}},
      {"  [1,2.5,-3]  ", {1, 2.5, -3}},
      {"[1,abc,3]", {1, 3}},
      {"[1,,3]", {1, 3}},
      {"[]", {}},
      {"", {}},
      {"   ", {}},
      {"abc", {}},
      {"[1,2", {2}},
      {"[[1,2]]", {}},
      {"(1,2]", {}},  // mixed brackets are not a pair
      {"1e3", {1000}},
      {"\\N", {}},
      {"[5., .5, +2, 1_000, 2E-1]", {5, 0.5, 2, 1000, 0.2f}},
      {"[1__0, _1, 1._5, 1e, e5, ., -, 1e+]", {}},
      {"[0.1]", {0.1f}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseVectorString(c.text), c.want) << c.text;

  // NaN never equals itself, so these values are checked singly instead of by comparing vectors.
  V special = parseVectorString("[nan, -INF, Inf]");
  ASSERT_EQ(special.size(), 3u);
  EXPECT_TRUE(std::isnan(special[0]));
  EXPECT_EQ(special[1], -INFINITY);
  EXPECT_EQ(special[2], INFINITY);
  // Numbers outside float range are kept as infinity or zero, not dropped like malformed ones.
  EXPECT_EQ(parseVectorString("[1e400, 1e-400]"), (V{INFINITY, 0.0f}));
}

TEST(VectorTextTest, WrittenVectorTextReadsBack) {
  // The comparison is exact, so the writer must give enough digits for 0.1f and for the largest
  // and smallest magnitudes.
  std::vector<float> v = {1, 0.1f, -2.5f, 1e20f, 3.4028235e38f, 1e-45f};
  EXPECT_EQ(parseVectorString(ai::vectorToJson(v)), v);
}

TEST(VectorTextTest, RealIdFromKey) {
  // The id is all that follows the first '=', with escapes left in; a key without '=' is returned
  // whole.
  struct Case {
    std::string key, id;
  } cases[] = {
      {"users.id=42", "42"}, {"id=42", "42"}, {"a=1:b=2", "1:b=2"},
      {"plain", "plain"},    {"k=", ""},      {"t.k=a\\,b", "a\\,b"},
  };
  for (const auto& c : cases) EXPECT_EQ(realIdFromKey(c.key), c.id) << c.key;
}

TEST(VectorTextTest, FindRealIdByDocId) {
  char tmpl[] = "/tmp/velmora-vector-text-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  auto ctx = newExecutionContext(newLSMTree(dir, 4 << 20));
  ctx->lsm->put("docs.id=1", "title=a");
  ctx->lsm->put("docs.id=2", "title=b");
  ctx->lsm->put("docs.a=1:b=x", "title=c");
  // This table name starts with "docs", so a match on the bare prefix would wrongly include its
  // row.
  ctx->lsm->put("docsx.id=3", "title=d");

  EXPECT_EQ(findRealIdByDocId(ctx, "docs", rowDocId("docs.id=2")), "2");
  EXPECT_EQ(findRealIdByDocId(ctx, "docs", rowDocId("docs.a=1:b=x")), "1:b=x");
  EXPECT_EQ(findRealIdByDocId(ctx, "docs", rowDocId("docsx.id=3")), "");  // another table
  EXPECT_EQ(findRealIdByDocId(ctx, "docs", rowDocId("docs.id=9")), "");   // deleted or never there
  EXPECT_EQ(findRealIdByDocId(ctx, "nosuch", 0), "");

  // A row the current user's SELECT policy hides is not found.
  ctx->currentUser = "bob";
  ctx->lsm->put("_schema:grants:docs:SELECT:bob", "granted");
  Policy p;
  p.table = "docs";
  p.command = "SELECT";
  // Parsing a SELECT gives the condition as its first result item; it holds for title 'a' and
  // fails for 'b'.
  p.using_ = parse("SELECT title <> 'b'")->stmts()[0]->selResult()[0];
  ctx->policies["docs"].push_back(p);
  EXPECT_EQ(findRealIdByDocId(ctx, "docs", rowDocId("docs.id=2")), "");
  EXPECT_EQ(findRealIdByDocId(ctx, "docs", rowDocId("docs.id=1")), "1");
  ctx->currentUser.clear();

  // A WITH result of the same name shadows the stored rows.
  ctx->cteResults["docs"] = {ValueRow{{"$key", Value::ofString("id=7")}}};
  EXPECT_EQ(findRealIdByDocId(ctx, "docs", rowDocId("docs.id=7")), "7");
  EXPECT_EQ(findRealIdByDocId(ctx, "docs", rowDocId("docs.id=1")), "");

  ctx->lsm->close();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora
