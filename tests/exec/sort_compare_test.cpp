/*
 * Checks the sort order layer by layer, from two value texts up to whole plans. Numbers come first
 * and compare by value, then other texts, then NULL, and the sort keys and the min and max tests
 * are held to that same order. The merge sort is tested apart from it with comparators of its own.
 * The sort and limit tests run plans through executePlan on a StoreFixture, over rows handed in as
 * a WITH result or put into the store.
 */
#include "velmoradb/exec/operators/sort_compare.h"

#include <gtest/gtest.h>

#include <random>

#include "eval_test_util.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/exec/operators/plan_exec.h"

namespace velmora {
namespace {

using evaltest::column;
using evaltest::sqlExpr;
using evaltest::textRow;

// NULL comes after every value, numbers and texts alike.
TEST(CompareValueTexts, NumbersThenTextThenNull) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // The last pair lies just above 2^53, where a double cannot hold both numbers, so integers have
  // to be compared exactly. The text nan ties with a number instead of sorting as a word.
  const std::vector<Case> cases = {
      {"9", "10", -1},      {"a10", "a9", -1},    {"10", "abc", -1},    {"-5", "Zebra", -1},
      {"\\N", "9", 1},      {"\\N", "Z", 1},      {"\\N", "a", 1},      {"nan", "5", 0},
      {"\\N", "\\N", 0},     {"\\N", "\xff", 1},   {"\\N", "", 1},       {"\\N", "-inf", 1},
      {"1", "1.0", 0},      {"", "a", -1},        {"\xff", "a", 1},     {"ab", "abc", -1},
      {"9007199254740993", "9007199254740992", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareValueTexts(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign, and a tie must stay a tie.
    EXPECT_EQ(compareValueTexts(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(SortKeys, OrderAsTheirTexts) {
  const std::vector<std::string> texts = {"9", "10", "-5", "1.0", "1", "nan", "inf", "-inf", "1e3", "1_000", "abc",
                                          "Zebra", "\\N", "", "a10", "9007199254740993", "9007199254740992",
                                          "9223372036854775807", "9223372036854775808", "+7", "1.5"};
  // Each of the 21 texts meets every other and itself, 441 pairs in all, so a key that classes a
  // text differently from the direct comparison shows up here.
  for (const auto& a : texts) {
    for (const auto& b : texts) {
      EXPECT_EQ(compareSortKeys(makeSortKey(a), makeSortKey(b)), compareValueTexts(a, b)) << a << " vs " << b;
    }
  }
}

TEST(CmpMinMax, FollowTheSameOrder) {
  // cmpMin holds when the first text sorts strictly before the second, cmpMax when it sorts
  // strictly after. Equal texts, and nan against a number, therefore satisfy neither.
  EXPECT_FALSE(cmpMin("10", "9"));
  EXPECT_TRUE(cmpMin("10", "x"));
  EXPECT_TRUE(cmpMax("b", "abc"));
  EXPECT_FALSE(cmpMax("abc", "abd"));
  EXPECT_FALSE(cmpMin("7", "7"));
  EXPECT_FALSE(cmpMax("7", "7"));
  EXPECT_FALSE(cmpMin("nan", "1"));
  EXPECT_FALSE(cmpMax("1", "nan"));
  EXPECT_TRUE(cmpMax("9223372036854775807", "9223372036854775806"));
}

TEST(StableMergeSort, StableAndInBoundsWhateverTheComparator) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::pair<int, int>> items;
    // The second member records the input position, so two equal keys that changed places make the
    // lists differ.
    for (int i = 0; i < static_cast<int>(rng() % 200); ++i) items.emplace_back(static_cast<int>(rng() % 10), i);
    auto expected = items;
    std::stable_sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.first < b.first; });
    // Keys run from 0 to 9, so the subtraction cannot overflow.
    std::function<int(const std::pair<int, int>&, const std::pair<int, int>&)> byKey = [](auto& a, auto& b) {
      return a.first - b.first;
    };
    stableMergeSort(items, byKey);
    EXPECT_EQ(items, expected);

    // A comparator that answers at random must still give a permutation.
    std::function<int(const std::pair<int, int>&, const std::pair<int, int>&)> noise = [&](auto&, auto&) {
      return static_cast<int>(rng() % 3) - 1;
    };
    stableMergeSort(items, noise);
    // Ordered by position, a permutation reads 0, 1, 2 and so on; a lost or doubled item breaks
    // the sequence.
    std::sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.second < b.second; });
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].second, static_cast<int>(i));
  }
}

// A sort node over fixed rows, keyed and directed as given.
std::vector<ValueRow> sortRows(std::vector<ValueRow> rows, std::vector<std::string> keys, std::vector<bool> dirs) {
  evaltest::StoreFixture f;
  // The rows are planted as a finished WITH result, which the scan finds under the name src, so no
  // table has to be created.
  f.ctx->cteResults["src"] = std::move(rows);
  auto scan = newIRPlan(IRPlanKind::irpkScan);
  scan->scanTable = "src";
  auto sort = newIRPlan(IRPlanKind::irpkSort);
  sort->sortSource = scan;
  for (const auto& k : keys) sort->sortExprs.push_back(sqlExpr(k));
  // True means ascending here. The list may be shorter than the keys, and a key without an entry
  // ascends.
  sort->sortDirs = std::move(dirs);
  return executePlan(f.ctx, sort);
}

TEST(SortNode, OrdersByKeysStably) {
  // pos numbers the rows as they are given, which lets a test see the order among rows whose keys
  // are equal.
  auto rows = [](std::initializer_list<std::pair<const char*, const char*>> kv) {
    std::vector<ValueRow> out;
    int i = 0;
    for (auto [k, v] : kv) out.push_back(textRow({{"k", k}, {"v", v}, {"pos", std::to_string(i++)}}));
    return out;
  };
  EXPECT_EQ(column(sortRows(rows({{"9", ""}, {"10", ""}, {"2", ""}}), {"k"}, {true}), "k"),
            (std::vector<std::string>{"2", "9", "10"}));
  EXPECT_EQ(column(sortRows(rows({{"b", ""}, {"a10", ""}, {"a9", ""}}), {"k"}, {true}), "k"),
            (std::vector<std::string>{"a10", "a9", "b"}));
  // NULL sorts after every value: last ascending, first descending.
  EXPECT_EQ(column(sortRows(rows({{"a", ""}, {"\\N", ""}, {"Z", ""}, {"5", ""}}), {"k"}, {true}), "k"),
            (std::vector<std::string>{"5", "Z", "a", "\\N"}));
  EXPECT_EQ(column(sortRows(rows({{"a", ""}, {"\\N", ""}, {"Z", ""}, {"5", ""}}), {"k"}, {false}), "k"),
            (std::vector<std::string>{"\\N", "a", "Z", "5"}));
  // Equal keys keep their input order in both directions.
  auto ties = rows({{"1", "x"}, {"2", "y"}, {"1", "z"}, {"2", "w"}});
  EXPECT_EQ(column(sortRows(ties, {"k"}, {true}), "pos"), (std::vector<std::string>{"0", "2", "1", "3"}));
  // The 2s stand at positions 1 and 3 and the 1s at 0 and 2. Merely reversing the ascending result
  // would give 3, 1, 2, 0 and lose the input order of ties.
  EXPECT_EQ(column(sortRows(ties, {"k"}, {false}), "pos"), (std::vector<std::string>{"1", "3", "0", "2"}));
  // First key descending, second ascending; a key without direction ascends.
  EXPECT_EQ(column(sortRows(ties, {"k", "v"}, {false, true}), "v"), (std::vector<std::string>{"w", "y", "x", "z"}));
  EXPECT_EQ(column(sortRows(ties, {"k", "v"}, {false}), "v"), (std::vector<std::string>{"w", "y", "x", "z"}));
  // A key the rows do not hold is NULL everywhere: the input order stays.
  EXPECT_EQ(column(sortRows(ties, {"alias"}, {true}), "pos"), (std::vector<std::string>{"0", "1", "2", "3"}));
  // 19-digit ids that are one apart sort apart.
  EXPECT_EQ(column(sortRows(rows({{"1234567890123456789", ""}, {"1234567890123456788", ""}}), {"k"}, {true}), "k"),
            (std::vector<std::string>{"1234567890123456788", "1234567890123456789"}));
}

TEST(CompareRowsByOrder, NegatesDescendingKeys) {
  const ValueRow a = textRow({{"x", "1"}, {"y", "b"}}), b = textRow({{"x", "1"}, {"y", "a"}});
  IRExprs keys{sqlExpr("x"), sqlExpr("y")};
  // Here a true flag means descending, the opposite of sortDirs in the plan tests above. The rows
  // tie on x, so y decides: b sorts after a, which is positive until the flag for y turns the
  // sign.
  EXPECT_GT(compareRowsByOrder(keys, {false, false}, nullptr, a, b), 0);
  EXPECT_LT(compareRowsByOrder(keys, {false, true}, nullptr, a, b), 0);
  EXPECT_GT(compareRowsByOrder(keys, {}, nullptr, a, b), 0);
  EXPECT_EQ(compareRowsByOrder({sqlExpr("x")}, {true}, nullptr, a, b), 0);
}

TEST(SliceRows, OffsetAndCount) {
  std::vector<ValueRow> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(textRow({{"i", std::to_string(i)}}));
  struct Case {
    int64_t offset;
    bool hasCount;
    int64_t count;
    std::vector<std::string> want;
  };
  // Without hasCount the count is ignored and the rest of the rows is returned. Offset 9 with a
  // count of INT64_MAX would overflow if the two were added to find the end. A negative offset
  // acts as 0.
  const std::vector<Case> cases = {
      {2, true, 3, {"2", "3", "4"}},
      {8, true, 5, {"8", "9"}},
      {12, false, 0, {}},
      {0, true, 0, {}},  // LIMIT 0 gives no rows
      {4, false, 0, {"4", "5", "6", "7", "8", "9"}},
      {0, true, INT64_MAX, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
      {9, true, INT64_MAX, {"9"}},
      {-3, true, 1, {"0"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(column(sliceRows(ten, c.offset, c.hasCount, c.count), "i"), c.want) << c.offset << " " << c.count;
  }
}

TEST(LimitNode, SlicesItsSource) {
  evaltest::StoreFixture f;
  for (int i = 0; i < 10; ++i) f.put("t.id=" + std::to_string(i), "v=x");
  // Descending ids start 9, 8, 7; the offset drops the first two and the limit keeps 7, 6 and 5.
  EXPECT_EQ(column(executePlan(f.ctx, evaltest::sqlPlan("SELECT id FROM t ORDER BY id DESC LIMIT 3 OFFSET 2")), "id"),
            (std::vector<std::string>{"7", "6", "5"}));
  EXPECT_TRUE(executePlan(f.ctx, evaltest::sqlPlan("SELECT id FROM t LIMIT 0")).empty());
  EXPECT_EQ(executePlan(f.ctx, evaltest::sqlPlan("SELECT id FROM t OFFSET 8")).size(), 2u);
  // Select items are evaluated only for the rows a LIMIT returns.
  f.put("t.id=99", "v=9223372036854775807");
  // Row 99 holds the largest int64, so its v + 1 overflows. It sorts last and stays outside the
  // limit of 2, whereas the same query without a limit reaches it and throws.
  EXPECT_EQ(column(executePlan(f.ctx, evaltest::sqlPlan("SELECT id, v + 1 AS w FROM t ORDER BY id LIMIT 2")), "id"),
            (std::vector<std::string>{"0", "1"}));
  EXPECT_THROW(executePlan(f.ctx, evaltest::sqlPlan("SELECT id, v + 1 AS w FROM t ORDER BY id")), ValueError);
}

}  // namespace
}  // namespace velmora
