#include "velmoradb/storage/memtable.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace velmora {
namespace {

TEST(MemTable, BudgetAccounting) {
  MemTable zero = newMemTable(0);
  EXPECT_FALSE(zero.put("", "", 1, false));
  EXPECT_EQ(zero.len(), 0u);

  // An entry of exactly the budget fits an empty table; nothing new fits after.
  MemTable m = newMemTable(20);
  EXPECT_TRUE(m.put("ab", "cd", 1, false));
  EXPECT_EQ(m.size(), 20);
  EXPECT_FALSE(m.put("a", "", 2, false));
  EXPECT_FALSE(m.fits("a", 0));

  // A replacement is never refused for the budget unless the entry alone is over it.
  MemTable r = newMemTable(40);
  ASSERT_TRUE(r.put("ab", "cd", 1, false));
  ASSERT_TRUE(r.put("c", "", 2, false));
  EXPECT_EQ(r.size(), 37);
  EXPECT_TRUE(r.fits("ab", 6));
  EXPECT_TRUE(r.put("ab", "cdefgh", 3, false));
  EXPECT_EQ(r.size(), 41);
  EXPECT_FALSE(r.put("d", "", 4, false));
  EXPECT_FALSE(r.put("ab", std::string(23, 'x'), 5, false));
  EXPECT_EQ(r.get("ab").second.value, "cdefgh");
  EXPECT_EQ(r.get("ab").second.timestamp, 3);
  EXPECT_TRUE(r.put("ab", "", 6, true));
  EXPECT_EQ(r.size(), 35);  // a tombstone accounts key length + 16
  EXPECT_EQ(r.len(), 2u);
}

TEST(MemTable, ByteOrderAndLookups) {
  MemTable m = newMemTable(1 << 20);
  EXPECT_FALSE(m.get("x").first);
  EXPECT_EQ(m.get("x").second, Entry{});
  for (std::string k : {"b", "", "ab", "a", "\x80", "\xff", "Z"}) {
    ASSERT_TRUE(m.put(k, "v" + k, 1, false));
  }
  std::vector<std::string> keys;
  for (const auto& e : m.entries()) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"", "Z", "a", "ab", "b", "\x80", "\xff"}));
  EXPECT_TRUE(m.get("").first);
  EXPECT_EQ(m.get("").second.value, "v");
  EXPECT_FALSE(m.get("abc").first);  // a stored key's extension
  ASSERT_TRUE(m.put("abc", "", 9, true));
  auto [found, e] = m.get("abc");
  EXPECT_TRUE(found);
  EXPECT_TRUE(e.deleted);
  EXPECT_EQ(e.timestamp, 9);
  EXPECT_FALSE(m.get(std::string("ab\0", 3)).first);
}

// Random puts beside a std::map model with the same budget rules.
TEST(MemTable, ModelAgainstMap) {
  std::mt19937 rng(7);
  const int64_t budget = 4000;
  MemTable m = newMemTable(budget);
  std::map<std::string, Entry> model;
  int64_t size = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string key = "k" + std::to_string(rng() % 300);
    std::string value(rng() % 40, char('a' + rng() % 26));
    bool del = rng() % 5 == 0;
    if (del) value.clear();
    int64_t need = int64_t(key.size() + value.size() + 16);
    auto it = model.find(key);
    bool expect = need <= budget &&
                  (it != model.end() || model.empty() || size + need <= budget);
    ASSERT_EQ(m.put(key, value, i, del), expect) << i;
    if (expect) {
      if (it != model.end()) size -= int64_t(key.size() + it->second.value.size() + 16);
      size += need;
      model[key] = Entry{key, value, i, del};
    }
    if (rng() % 500 == 0) {
      m = newMemTable(budget);
      model.clear();
      size = 0;
    }
    ASSERT_EQ(m.size(), size);
  }
  std::vector<Entry> expected;
  for (const auto& [k, e] : model) expected.push_back(e);
  EXPECT_EQ(m.entries(), expected);
}

// Keys and values are kept in the table's own blocks: replacements that
// shrink, grow past their room or exceed a block, copies and moves must each
// keep every entry's bytes apart from every other's.
TEST(MemTable, StoredBytesSurviveReplacementsCopiesAndMoves) {
  std::mt19937 rng(3);
  MemTable m = newMemTable(int64_t(1) << 40);
  std::map<std::string, Entry> model;
  auto expected = [&] {
    std::vector<Entry> out;
    for (const auto& [k, e] : model) out.push_back(e);
    return out;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string key = "k" + std::to_string(rng() % 60);
    size_t len = rng() % 10 == 0 ? rng() % 40000 : rng() % 300;
    std::string value(len, char('a' + i % 26));
    bool del = rng() % 7 == 0;
    if (del) value.clear();
    ASSERT_TRUE(m.put(key, value, i, del));
    model[key] = Entry{key, value, i, del};
    if (i % 500 == 499) {
      MemTable copy = m;
      MemTable moved = std::move(m);
      EXPECT_TRUE(m.empty());
      EXPECT_EQ(m.size(), 0);
      m.put("fresh", "x", 0, false);  // a moved-from table takes new entries of its own
      ASSERT_EQ(moved.entries(), expected()) << i;
      copy.put(key, "changed", i, false);
      ASSERT_EQ(moved.entries(), expected()) << i;
      m = std::move(moved);
      EXPECT_EQ(copy.len(), m.len());
    }
  }
  EXPECT_EQ(m.entries(), expected());
}

// The memtable's comparator agrees with byte-wise string order.
TEST(MemTable, KeyOrderIsByteWise) {
  std::mt19937 rng(5);
  const char alphabet[] = {'\0', 'a', 'b', char(0x7f), char(0x80), char(0xff)};
  for (int i = 0; i < 20000; ++i) {
    std::string a, b;
    size_t common = rng() % 20;
    for (size_t j = 0; j < common; ++j) a += alphabet[rng() % 6];
    b = a;
    for (size_t j = rng() % 12; j > 0; --j) a += alphabet[rng() % 6];
    for (size_t j = rng() % 12; j > 0; --j) b += alphabet[rng() % 6];
    ASSERT_EQ(KeyLess::less(a, b), a < b) << i;
    ASSERT_EQ(KeyLess::less(b, a), b < a) << i;
  }
}

}  // namespace
}  // namespace velmora
