/*
 * Exercises a B-tree index that maps string keys to lists of row references, first through small
 * hand-worked cases and then against a standard container. The tests build an index, change it
 * through insert and remove, and read it back with get, contains, scan and size. Where shape
 * matters they also look at the raw nodes through rootForTesting, and checkStructure walks the
 * whole tree from there. Random operations with a fixed seed per order finish the set, so a
 * failure can be repeated.
 */
#include "velmoradb/storage/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace velmora {
namespace {

using Node = BTreeIndex::Node;

// Zero padding makes byte order agree with numeric order for 0 to 999: key(7) gives "k007", which
// sorts before "k010". The tests rely on this when they reason about the smallest or the 16th key.
std::string key(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "k%03d", i);
  return buf;
}

// Keeps the scan's order and any repeated key, so comparing the result with a list checks ordering
// as well as membership.
std::vector<std::string> keysOf(const std::vector<std::pair<std::string, std::vector<RowRef>>>& r) {
  std::vector<std::string> out;
  for (const auto& p : r) out.push_back(p.first);
  return out;
}

// All leaves at one depth, chained in ascending order, keys within separators.
void checkStructure(const BTreeIndex& index, bool checkFill) {
  const Node& root = index.rootForTesting();
  int leafDepth = -1;
  std::vector<const Node*> leaves;
  // A std::function lets the lambda call itself by name. It returns void because the ASSERT macros
  // leave the enclosing function with a plain return. The bounds are pointers so that null can
  // mean unbounded.
  std::function<void(const Node&, int, const std::string*, const std::string*)> walk =
      [&](const Node& n, int depth, const std::string* lo, const std::string* hi) {
        if (checkFill) {
          ASSERT_LE(int64_t(n.keys.size()), index.order() - 1);
        }
        ASSERT_TRUE(std::is_sorted(n.keys.begin(), n.keys.end()));
        for (const auto& k : n.keys) {
          // The lower bound is exclusive and the upper one inclusive: a key equal to a separator
          // belongs in the child to its left.
          if (lo) {
            ASSERT_GT(k, *lo);
          }
          if (hi) {
            ASSERT_LE(k, *hi);
          }
        }
        if (n.isLeaf) {
          if (leafDepth < 0) leafDepth = depth;
          ASSERT_EQ(depth, leafDepth);
          ASSERT_EQ(n.values.size(), n.keys.size());
          for (const auto& v : n.values) ASSERT_FALSE(v.empty());
          leaves.push_back(&n);
          return;
        }
        ASSERT_EQ(n.children.size(), n.keys.size() + 1);
        for (size_t i = 0; i < n.children.size(); ++i) {
          // Child i lies between keys[i - 1] and keys[i], while the outermost children inherit the
          // bounds of their parent. With the single separator k032, child 0 may hold keys up to
          // and including k032 and child 1 only greater ones.
          walk(*n.children[i], depth + 1, i > 0 ? &n.keys[i - 1] : lo, i < n.keys.size() ? &n.keys[i] : hi);
        }
      };
  walk(root, 0, nullptr, nullptr);
  for (size_t i = 0; i < leaves.size(); ++i) {
    // The walk visits children from left to right, so leaves is already in key order and each next
    // pointer must name the following entry, with null after the last.
    ASSERT_EQ(leaves[i]->next, i + 1 < leaves.size() ? leaves[i + 1] : nullptr);
  }
}

TEST(BTree, EmptyIndexAndOrderLimit) {
  auto index = newBTreeIndex(32);
  EXPECT_TRUE(index->get("a").empty());
  EXPECT_FALSE(index->contains("a"));
  EXPECT_TRUE(index->scan("", "\xff").empty());
  index->remove("a", RowRef("r", "t"));
  EXPECT_EQ(index->size(), 0);
  for (int64_t order : {2, 1, 0, -5}) EXPECT_THROW(newBTreeIndex(order), ValueError) << order;
  EXPECT_NO_THROW(newBTreeIndex(3));
}

TEST(BTree, ListsUnderOneKey) {
  auto index = newBTreeIndex(32);
  RowRef r1("t.id=1", "a=1"), r2("t.id=2", "a=1"), r3("t.id=3", "a=1");
  index->insert("1", r1);
  index->insert("1", r2);
  EXPECT_EQ(index->size(), 1);
  EXPECT_EQ(index->get("1"), (std::vector<RowRef>{r1, r2}));
  index->insert("1", r1);  // the same reference twice is stored twice
  EXPECT_EQ(index->get("1").size(), 3u);
  // The list is r1, r2, r1 here. Each remove takes out one matching reference, so two calls are
  // needed to leave only r2.
  index->remove("1", r1);
  index->remove("1", r1);
  index->insert("1", r3);
  // Removing the first of three: the former last one takes its place.
  index->remove("1", r2);
  EXPECT_EQ(index->get("1"), (std::vector<RowRef>{r3}));
  index->insert("1", r1);
  index->insert("1", r2);
  index->remove("1", RowRef("t.id=2", "a=1"));  // equal by contents, another record
  EXPECT_EQ(index->get("1"), (std::vector<RowRef>{r3, r1}));
  // Neither an unknown reference under a present key nor an unknown key is an error, and both
  // leave the index as it was.
  index->remove("1", RowRef("t.id=9", "a=1"));
  index->remove("2", r1);
  EXPECT_EQ(index->get("1").size(), 2u);
  // size counts distinct keys, not references: two references are stored here under one key. The
  // key itself goes only with its last reference.
  EXPECT_EQ(index->size(), 1);
  index->remove("1", r3);
  index->remove("1", r1);
  EXPECT_FALSE(index->contains("1"));
  EXPECT_EQ(index->size(), 0);
}

TEST(BTree, RootSplitAtOrder32) {
  for (bool newKeyIsSmall : {true, false}) {
    BTreeIndex index(32);
    // Even numbers from 2 to 62 fill the root with 31 keys, the limit for order 32, and leave room
    // for key(1) below and key(63) above them.
    for (int i = 1; i <= 31; ++i) index.insert(key(i * 2), RowRef(key(i), ""));
    EXPECT_TRUE(index.rootForTesting().isLeaf);
    EXPECT_EQ(index.rootForTesting().keys.size(), 31u);
    std::string extra = newKeyIsSmall ? key(1) : key(63);
    index.insert(extra, RowRef("x", ""));
    const Node& root = index.rootForTesting();
    ASSERT_FALSE(root.isLeaf);
    ASSERT_EQ(root.keys, std::vector<std::string>{key(32)});  // the 16th smallest key
    // The split leaves 16 keys on the left, including the separator k032, and 15 on the right. The
    // new key is added afterwards, so key(1) makes it 17 and 15, and key(63) makes it 16 and 16.
    EXPECT_EQ(root.children[0]->keys.size(), newKeyIsSmall ? 17u : 16u);
    EXPECT_EQ(root.children[1]->keys.size(), newKeyIsSmall ? 15u : 16u);
    EXPECT_EQ(index.size(), 32);
    checkStructure(index, true);
  }
  // A full root splits before the insertion even when the key is present.
  BTreeIndex index(32);
  for (int i = 1; i <= 31; ++i) index.insert(key(i), RowRef(key(i), ""));
  index.insert(key(16), RowRef("again", ""));
  ASSERT_FALSE(index.rootForTesting().isLeaf);
  EXPECT_EQ(index.rootForTesting().keys, std::vector<std::string>{key(16)});
  EXPECT_EQ(index.get(key(16)).size(), 2u);
  EXPECT_EQ(index.size(), 31);
  // The separator key: found, extended, removed and put back.
  EXPECT_TRUE(index.contains(key(16)));
  index.remove(key(16), RowRef(key(16), ""));
  index.remove(key(16), RowRef("again", ""));
  EXPECT_FALSE(index.contains(key(16)));
  index.insert(key(16), RowRef("back", ""));
  EXPECT_EQ(index.get(key(16)), std::vector<RowRef>{RowRef("back", "")});
  EXPECT_EQ(index.size(), 31);
}

TEST(BTree, ScanRangesAndByteOrder) {
  auto index = newBTreeIndex(4);
  // Order 4 allows three keys in a node, so nine keys force splits and the scans have to cross
  // leaves. The empty string is an ordinary key, and "\x80" must sort last, which fails if bytes
  // are compared as signed.
  for (std::string k : {"b", "B", "a", "ab", "abc", "\x80", "Z", "", "b0"}) index->insert(k, RowRef(k, ""));
  EXPECT_EQ(keysOf(index->scan("", "\xff")),
            (std::vector<std::string>{"", "B", "Z", "a", "ab", "abc", "b", "b0", "\x80"}));
  // Both ends of a range are inclusive, so equal bounds return the key if it exists and nothing
  // otherwise.
  EXPECT_EQ(keysOf(index->scan("ab", "ab")), std::vector<std::string>{"ab"});
  EXPECT_EQ(keysOf(index->scan("aa", "aa")), std::vector<std::string>{});
  EXPECT_TRUE(index->scan("b", "a").empty());
  EXPECT_EQ(keysOf(index->scan("a", "b")), (std::vector<std::string>{"a", "ab", "abc", "b"}));
  // Emptied leaves stay in the chain and are passed over.
  for (std::string k : {"a", "ab", "abc", "b"}) index->remove(k, RowRef(k, ""));
  EXPECT_EQ(keysOf(index->scan("", "\xff")), (std::vector<std::string>{"", "B", "Z", "b0", "\x80"}));
  EXPECT_EQ(index->size(), 5);
}

// Random inserts, removes, lookups and range scans beside a std::multimap.
TEST(BTree, ModelAgainstMultimap) {
  for (int64_t order : {3, 4, 5, 32}) {
    std::mt19937 rng{uint32_t(order)};
    BTreeIndex index(order);
    std::multimap<std::string, RowRef> model;
    // Removal can change the order of references under a key, while the multimap keeps insertion
    // order. Sorting both sides compares contents and repeat counts without depending on order.
    auto sortedRefs = [](std::vector<RowRef> v) {
      std::vector<std::pair<std::string, std::string>> out;
      for (const auto& r : v) out.emplace_back(r.rowKey(), r.rowText());
      std::sort(out.begin(), out.end());
      return out;
    };
    auto modelRefs = [&](const std::string& k) {
      std::vector<RowRef> v;
      for (auto [it, end] = model.equal_range(k); it != end; ++it) v.push_back(it->second);
      return v;
    };
    for (int step = 0; step < 10000; ++step) {
      std::string k = key(int(rng() % 500));
      RowRef ref("row" + std::to_string(rng() % 4), "text");
      int what = int(rng() % 10);
      if (what < 5) {
        index.insert(k, ref);
        model.emplace(k, ref);
      } else if (what < 8) {
        index.remove(k, ref);
        // Only one equal entry is erased, as in the index. The break is also needed because erase
        // invalidates the iterator.
        for (auto [it, end] = model.equal_range(k); it != end; ++it) {
          if (it->second == ref) {
            model.erase(it);
            break;
          }
        }
      } else if (what == 8) {
        ASSERT_EQ(sortedRefs(index.get(k)), sortedRefs(modelRefs(k))) << order << " " << k;
        ASSERT_EQ(index.contains(k), model.count(k) > 0);
      } else {
        // Bounds reach 519 although keys stop at 499, and lo may exceed hi. In that case the model
        // loop ends at once and the scan must be empty.
        std::string lo = key(int(rng() % 520)), hi = key(int(rng() % 520));
        auto got = index.scan(lo, hi);
        size_t i = 0;
        // Stepping with upper_bound skips the repeats of a key, matching the scan's single entry
        // per key. The check after the loop catches surplus entries.
        for (auto it = model.lower_bound(lo); it != model.end() && it->first <= hi;
             it = model.upper_bound(it->first), ++i) {
          ASSERT_LT(i, got.size());
          ASSERT_EQ(got[i].first, it->first);
          ASSERT_EQ(sortedRefs(got[i].second), sortedRefs(modelRefs(it->first)));
        }
        ASSERT_EQ(i, got.size()) << order;
      }
      // The key limit per node is not checked at order 3; the other structural rules are.
      if (step % 2000 == 0) checkStructure(index, order > 3);
    }
    std::set<std::string> distinct;
    for (const auto& kv : model) distinct.insert(kv.first);
    EXPECT_EQ(index.size(), int64_t(distinct.size()));
    checkStructure(index, order > 3);
  }
}

}  // namespace
}  // namespace velmora
