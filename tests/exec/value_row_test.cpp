// The compact row type: map behaviour (lookup, insert, overwrite, erase,
// iteration in insertion order), shared names, and copies being independent.
#include "velmoradb/exec/value_row.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

std::string text(const ValueRow& row, const std::string& name) {
  auto it = row.find(name);
  return it == row.end() ? "<none>" : toString(it->second);
}

TEST(ValueRow, BehavesAsAMapKeepingInsertionOrder) {
  ValueRow row{{"b", Value::ofString("1")}, {"a", Value::ofInt64(2)}};
  EXPECT_EQ(row.size(), 2u);
  EXPECT_TRUE(row.emplace("b", Value::ofString("ignored")).second == false);
  EXPECT_EQ(text(row, "b"), "1");
  EXPECT_FALSE(row.insert_or_assign("b", Value::ofString("3")).second);
  EXPECT_TRUE(row.try_emplace("c").second);
  row["d"] = Value::ofString("a long text that does not fit in place at all");
  EXPECT_TRUE(row.at("c").isNull());
  EXPECT_THROW(row.at("zz"), std::out_of_range);
  EXPECT_EQ(row.count("a"), 1u);
  EXPECT_EQ(row.count("A"), 0u);  // names are case-sensitive

  std::vector<std::string> seen;
  for (const auto& [name, v] : row) seen.push_back(name + "=" + toString(v));
  EXPECT_EQ(seen, (std::vector<std::string>{"b=3", "a=2", "c=\\N", "d=a long text that does not fit in place at all"}));

  EXPECT_EQ(row.erase("a"), 1u);
  EXPECT_EQ(row.erase("a"), 0u);
  auto it = row.erase(row.find("b"));
  EXPECT_EQ(it->first, "c");
  EXPECT_EQ(row.size(), 2u);
  EXPECT_EQ(text(row, "d"), "a long text that does not fit in place at all");
  for (auto& [name, v] : row) v = Value::ofString(name + "!");
  EXPECT_EQ(text(row, "c"), "c!");
  row.clear();
  EXPECT_TRUE(row.empty());
  EXPECT_EQ(row.find("c"), row.end());
}

TEST(ValueRow, NamesAreSharedAndCopiesIndependent) {
  EXPECT_EQ(&internColumnName("score"), &internColumnName(std::string("sco") + "re"));
  ValueRow a{{"score", Value::ofString("1")}};
  ValueRow b = a;
  EXPECT_EQ(&a.begin()->first, &b.begin()->first);
  b["score"] = Value::ofString("2");
  b["other"] = Value::ofString("x");
  EXPECT_EQ(text(a, "score"), "1");
  EXPECT_EQ(a.size(), 1u);
  ValueRow c = std::move(b);
  EXPECT_EQ(text(c, "other"), "x");
  a = c;  // assignment replaces every cell
  EXPECT_EQ(text(a, "score"), "2");
  EXPECT_EQ(a.size(), 2u);
}

}  // namespace
}  // namespace velmora
