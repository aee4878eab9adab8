// In-memory B+tree mapping keys to lists of values, the structure behind
// primary-key, UNIQUE and secondary indexes (BTreeIndex: text keys, RowRef
// values). Never persisted; removal never rebalances.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "velmoradb/core/errors.h"
#include "velmoradb/storage/rowref.h"

namespace velmora {

// Invariants: keys in a node ascend; a key equal to a separator lies in the
// subtree on the separator's left; all leaves are at one depth and linked
// left to right through `next`; a key present in a leaf has a non-empty list.
// Nodes may be under-full and leaves empty after removals.
// Thread safety: one mutex per index, held for the whole of each public
// operation; lists handed out are copies (values such as RowRef share records).
template <typename K, typename V, typename Less = std::less<K>>
class BasicBTreeIndex {
 public:
  struct Node {
    explicit Node(bool leaf) : isLeaf(leaf) {}
    std::vector<K> keys;
    std::vector<std::vector<V>> values;  // leaves only
    std::vector<std::unique_ptr<Node>> children;  // internal nodes only
    bool isLeaf;
    Node* next = nullptr;  // leaves: right neighbour (owned by its parent)
  };

  // An order below 3 cannot split a node into two valid ones.
  explicit BasicBTreeIndex(int64_t order) : root_(std::make_unique<Node>(true)), order_(order) {
    if (order < 3) throw ValueError("B+tree order must be at least 3, got " + std::to_string(order));
  }

  void insert(const K& key, const V& value) {
    std::lock_guard<std::mutex> g(lock_);
    if (full(*root_)) {
      auto top = std::make_unique<Node>(false);
      top->children.push_back(std::move(root_));
      splitChild(*top, 0);
      root_ = std::move(top);
    }
    if (insertNonFull(*root_, key, value)) ++size_;
  }

  std::vector<V> get(const K& key) const {
    std::lock_guard<std::mutex> g(lock_);
    return search(*root_, key);
  }

  bool contains(const K& key) const {
    std::lock_guard<std::mutex> g(lock_);
    return !search(*root_, key).empty();
  }

  // Every key k with lo <= k <= hi, ascending, with a copy of its list.
  std::vector<std::pair<K, std::vector<V>>> scan(const K& lo, const K& hi) const {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::pair<K, std::vector<V>>> out;
    const Node* n = root_.get();
    while (!n->isLeaf) n = n->children[descend(*n, lo)].get();
    for (; n; n = n->next) {
      for (size_t i = 0; i < n->keys.size(); ++i) {
        if (less_(n->keys[i], lo)) continue;
        if (less_(hi, n->keys[i])) return out;
        out.emplace_back(n->keys[i], n->values[i]);
      }
    }
    return out;
  }

  // Takes one value equal to value out of key's list; the key leaves the
  // tree with its last value.
  void remove(const K& key, const V& value) {
    std::lock_guard<std::mutex> g(lock_);
    bool keyGone = false;
    if (removeRec(*root_, key, value, keyGone) && keyGone) --size_;
  }

  int64_t size() const {
    std::lock_guard<std::mutex> g(lock_);
    return size_;
  }
  int64_t order() const { return order_; }
  // The root, for structural checks in tests; the caller must not modify the
  // tree while looking at it.
  const Node& rootForTesting() const { return *root_; }

 private:
  bool full(const Node& n) const { return int64_t(n.keys.size()) >= order_ - 1; }

  // Number of keys strictly less than key.
  size_t descend(const Node& n, const K& key) const {
    return size_t(std::lower_bound(n.keys.begin(), n.keys.end(), key, less_) - n.keys.begin());
  }

  std::vector<V> search(const Node& root, const K& key) const {
    const Node* n = &root;
    while (!n->isLeaf) n = n->children[descend(*n, key)].get();
    size_t i = descend(*n, key);
    if (i < n->keys.size() && !less_(key, n->keys[i])) return n->values[i];
    return {};
  }

  bool insertNonFull(Node& start, const K& key, const V& value) {
    Node* n = &start;
    while (!n->isLeaf) {
      size_t i = descend(*n, key);
      if (full(*n->children[i])) {
        splitChild(*n, i);
        if (less_(n->keys[i], key)) ++i;
      }
      n = n->children[i].get();
    }
    size_t i = descend(*n, key);
    if (i < n->keys.size() && !less_(key, n->keys[i])) {
      n->values[i].push_back(value);
      return false;
    }
    n->keys.insert(n->keys.begin() + i, key);
    n->values.insert(n->values.begin() + i, std::vector<V>{value});
    return true;
  }

  void splitChild(Node& parent, size_t i) {
    Node& child = *parent.children[i];
    size_t mid = size_t((order_ - 1) / 2);
    auto right = std::make_unique<Node>(child.isLeaf);
    right->keys.assign(std::make_move_iterator(child.keys.begin() + mid + 1),
                       std::make_move_iterator(child.keys.end()));
    if (child.isLeaf) {
      right->values.assign(std::make_move_iterator(child.values.begin() + mid + 1),
                           std::make_move_iterator(child.values.end()));
      right->next = child.next;
      child.next = right.get();
    } else {
      right->children.assign(std::make_move_iterator(child.children.begin() + mid + 1),
                             std::make_move_iterator(child.children.end()));
      child.children.resize(mid + 1);
    }
    parent.keys.insert(parent.keys.begin() + i, child.keys[mid]);
    parent.children.insert(parent.children.begin() + i + 1, std::move(right));
    if (child.isLeaf) {
      child.keys.resize(mid + 1);
      child.values.resize(mid + 1);
    } else {
      child.keys.resize(mid);
    }
  }

  bool removeRec(Node& start, const K& key, const V& value, bool& keyGone) {
    Node* n = &start;
    while (!n->isLeaf) n = n->children[descend(*n, key)].get();
    size_t i = descend(*n, key);
    if (i == n->keys.size() || less_(key, n->keys[i])) return false;
    std::vector<V>& list = n->values[i];
    auto it = std::find(list.begin(), list.end(), value);
    if (it == list.end()) return false;
    if (it + 1 != list.end()) *it = std::move(list.back());
    list.pop_back();
    if (list.empty()) {
      n->keys.erase(n->keys.begin() + i);
      n->values.erase(n->values.begin() + i);
      keyGone = true;
    }
    return true;
  }

  std::unique_ptr<Node> root_;
  int64_t order_;
  int64_t size_ = 0;
  Less less_{};
  mutable std::mutex lock_;
};

using BTreeIndex = BasicBTreeIndex<std::string, RowRef>;
using BTreeIndexPtr = std::shared_ptr<BTreeIndex>;

// The engine makes every index with order 32.
inline BTreeIndexPtr newBTreeIndex(int64_t order = 32) { return std::make_shared<BTreeIndex>(order); }

}  // namespace velmora
