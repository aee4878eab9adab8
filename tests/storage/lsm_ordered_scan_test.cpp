// The key-ordered merge scan and the key count: beside a std::map model under
// random writes, deletes, freezes, flushes, merges and reopens, and on tables
// whose records are tombstones or cannot be read back.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "test_util.h"
#include "velmoradb/storage/lsm.h"
#include "velmoradb/storage/merge_walk.h"

namespace velmora {
namespace {

using namespace testing_util;

void flush(LSMTree& t) {
  std::lock_guard<std::mutex> g(t.treeLock());
  t.flushUnsafe();
}

std::vector<KeyValue> inOrder(LSMTree& t, std::string_view prefix) {
  std::vector<KeyValue> out;
  EXPECT_TRUE(t.visitPrefixInOrder(prefix, [&](std::string_view k, std::string_view v) {
    out.emplace_back(k, v);
    return true;
  }));
  return out;
}

// Key shapes that make sources overlap in runs of every length: a few hot
// keys rewritten often, long ascending runs, and keys of 0xFF bytes.
std::string randomKey(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0:
      return "t" + std::to_string(rng() % 3) + "." + std::to_string(rng() % 30);
    case 1:
      return "t1." + std::to_string(1000 + rng() % 2000);
    case 2:
      return std::string(1 + rng() % 3, char(0xff)) + std::to_string(rng() % 5);
    default:
      return rng() % 20 == 0 ? std::string() : "t2." + std::to_string(rng() % 400);
  }
}

TEST(LSMOrderedScan, MatchesAModelUnderRandomChanges) {
  TempDir dir;
  std::mt19937 rng(5);
  std::map<std::string, std::string> model;
  auto t = openQuietly(dir.path(), 8192);
  const std::vector<std::string> prefixes = {"", "t1.", "t1", "t2.1", "t0.", "\xff", "\xff\xff", "u"};
  size_t mostTables = 0;
  for (int round = 0; round < 12; ++round) {
    for (int i = 0; i < 700; ++i) {
      std::string key = randomKey(rng);
      if (rng() % 5 == 0) {
        t->del(key);
        model.erase(key);
      } else {
        std::string value = std::to_string(rng()) + std::string(rng() % 20, 'v');
        t->put(key, value);
        model[key] = value;
      }
      if (rng() % 500 == 0) flush(*t);
    }
    mostTables = std::max(mostTables, t->sstableIds().size());
    for (const auto& p : prefixes) {
      std::vector<KeyValue> want;
      for (auto it = model.lower_bound(p); it != model.end() && it->first.compare(0, p.size(), p) == 0; ++it) {
        want.emplace_back(it->first, it->second);
      }
      ASSERT_EQ(inOrder(*t, p), want) << round << " prefix " << p;
      ASSERT_EQ(t->countPrefix(p), want.size()) << round << " prefix " << p;
    }
    if (round % 4 == 3) {
      t->close();
      t = openQuietly(dir.path(), 8192);
    }
  }
  EXPECT_GT(mostTables, 4u);
}

// The visit stops where the visitor says so; the store stays usable after
// a visitor's exception.
TEST(LSMOrderedScan, StopsWhenTheVisitorSaysSo) {
  TempDir dir;
  auto t = openQuietly(dir.path(), 1 << 20);
  for (int i = 0; i < 10; ++i) t->put("a" + std::to_string(i), "old");
  flush(*t);
  for (int i = 0; i < 10; i += 2) t->put("a" + std::to_string(i), "new");
  const std::vector<KeyValue> all = inOrder(*t, "a");
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all[1], KeyValue("a1", "old"));
  EXPECT_EQ(all[2], KeyValue("a2", "new"));
  std::vector<KeyValue> seen;
  EXPECT_FALSE(t->visitPrefixInOrder("a", [&](std::string_view k, std::string_view v) {
    seen.emplace_back(k, v);
    return seen.size() < 3;
  }));
  EXPECT_EQ(seen, std::vector<KeyValue>(all.begin(), all.begin() + 3));
  EXPECT_THROW(t->visitPrefixInOrder("a", [](std::string_view, std::string_view) -> bool { throw ValueError("x"); }),
               ValueError);
  t->put("b", "1");
  EXPECT_EQ(t->countPrefix(""), 11u);
}

// Counting skips whole runs of one table: tombstones are left out whether the
// run is counted at once or key by key, and a deleted key stays deleted when
// an older table still holds it.
TEST(LSMOrderedScan, CountLeavesOutTombstonesInRunsAndSingleKeys) {
  TempDir dir;
  auto t = openQuietly(dir.path(), 1 << 20);
  for (int i = 0; i < 1000; ++i) t->put("k" + std::to_string(10000 + i), "v");
  flush(*t);
  for (int i = 0; i < 1000; i += 7) t->del("k" + std::to_string(10000 + i));  // 143 tombstones
  t->put("k20000", "v");
  flush(*t);
  t->put("k10497", "back");  // deleted above, live again
  t->del("k10001");
  const size_t want = 1000 - 143 + 1 - 1 + 1;  // k20000 included
  EXPECT_EQ(t->countPrefix("k"), want);
  EXPECT_EQ(inOrder(*t, "k").size(), want);
  EXPECT_EQ(t->countPrefix("k1"), want - 1);
  EXPECT_EQ(t->countPrefix("k2"), 1u);
  t->close();
  t = openQuietly(dir.path(), 1 << 20);  // the tombstone maps are worked out again
  EXPECT_EQ(t->countPrefix("k"), want);
  EXPECT_EQ(t->countPrefix("k100"), 100u - 15u - 1u);  // multiples of 7 and k10001 are gone
}

// A record that cannot be read back hides its key from the count as from
// every scan (an index offset pointing at another key's record).
TEST(LSMOrderedScan, UnreadableRecordsAreNotCounted) {
  TempDir dir;
  std::filesystem::create_directories(dir / "sstables");
  // A version 2 table (no checksums) whose third index entry points at the
  // first record.
  std::string data, index;
  std::vector<std::string> keys = {"a", "b", "c", "d"};
  std::vector<uint64_t> offsets;
  for (const auto& k : keys) {
    offsets.push_back(32 + data.size());
    putU32(data, uint32_t(k.size()));
    data += k;
    putU32(data, 1);
    data += "v";
    putU64(data, 1);
    data += char(0);
  }
  offsets[2] = offsets[0];
  for (size_t i = 0; i < keys.size(); ++i) {
    putU32(index, uint32_t(keys[i].size()));
    index += keys[i];
    putU64(index, offsets[i]);
  }
  std::string file;
  putU32(file, 0x53535442);
  putU32(file, 2);
  putU32(file, uint32_t(keys.size()));
  putU32(file, 0);
  putU64(file, 32 + data.size());
  putU64(file, 32 + data.size() + index.size());
  file += data + index;
  putU32(file, 0);
  writeFile(dir / "sstables/1.sst", file);
  auto t = openQuietly(dir.path(), 1 << 20);
  EXPECT_EQ(inOrder(*t, ""), (std::vector<KeyValue>{{"a", "v"}, {"b", "v"}, {"d", "v"}}));
  EXPECT_EQ(t->countPrefix(""), 3u);
  t->put("e", "v");
  EXPECT_EQ(t->countPrefix(""), 4u);
}

}  // namespace
}  // namespace velmora
