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
// operation; lists handed out are copies.
template <typename K, typename V, typename Less = std::less<K>>
class BasicBTreeIndex {
 public:
  // The values under one key. Nearly every key has exactly one value, so the
  // first is held in place and only further ones go to a separate list.
  class ValueList {
   public:
    explicit ValueList(const V& first) : first_(first) {}
    bool empty() const { return false; }  // a key in the tree has a value
    size_t size() const { return 1 + (more_ ? more_->size() : 0); }
    void push_back(const V& v) {
      if (!more_) more_ = std::make_unique<std::vector<V>>();
      more_->push_back(v);
    }
    // Removes one value equal to v (the last one takes its place); false when
    // none is equal. The caller drops the list when it held only v.
    bool removeOne(const V& v, bool& nowEmpty) {
      nowEmpty = false;
      if (first_ == v) {
        if (!more_ || more_->empty()) {
          nowEmpty = true;
          return true;
        }
        first_ = std::move(more_->back());
        popMore();
        return true;
      }
      if (!more_) return false;
      auto it = std::find(more_->begin(), more_->end(), v);
      if (it == more_->end()) return false;
      if (it + 1 != more_->end()) *it = std::move(more_->back());
      popMore();
      return true;
    }
    template <typename F>
    void forEach(F&& f) const {
      f(first_);
      if (more_)
        for (const V& v : *more_) f(v);
    }
    std::vector<V> toVector() const {
      std::vector<V> out;
      out.reserve(size());
      out.push_back(first_);
      if (more_) out.insert(out.end(), more_->begin(), more_->end());
      return out;
    }

   private:
    void popMore() {
      more_->pop_back();
      if (more_->empty()) more_.reset();
    }
    V first_;
    std::unique_ptr<std::vector<V>> more_;
  };

  struct Node {
    explicit Node(bool leaf) : isLeaf(leaf) {}
    std::vector<K> keys;
    std::vector<ValueList> values;  // leaves only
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
        out.emplace_back(n->keys[i], n->values[i].toVector());
      }
    }
    return out;
  }

  // Calls visit(key, list) for each key from the first one not less than
  // `from`, ascending, until visit answers false or the keys end. The lock is
  // held throughout, so visit must not call into the index; nothing is
  // copied, which lets a range walk skip keys at the cost of a comparison.
  template <typename Visit>
  void walkFrom(const K& from, Visit&& visit) const {
    std::lock_guard<std::mutex> g(lock_);
    const Node* n = root_.get();
    while (!n->isLeaf) n = n->children[descend(*n, from)].get();
    for (size_t i = descend(*n, from); n; n = n->next, i = 0) {
      for (; i < n->keys.size(); ++i)
        if (!visit(n->keys[i], n->values[i])) return;
    }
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
    if (i < n->keys.size() && !less_(key, n->keys[i])) return n->values[i].toVector();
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
    n->values.insert(n->values.begin() + i, ValueList(value));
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
    // The left half keeps no room it was given for the full node: keys
    // arriving in ascending order never come back to it, so slack kept here
    // would double the memory of a tree loaded in order.
    if (child.isLeaf) {
      child.keys.erase(child.keys.begin() + mid + 1, child.keys.end());
      child.values.erase(child.values.begin() + mid + 1, child.values.end());
      child.values.shrink_to_fit();
    } else {
      child.keys.resize(mid);
    }
    child.keys.shrink_to_fit();
  }

  bool removeRec(Node& start, const K& key, const V& value, bool& keyGone) {
    Node* n = &start;
    while (!n->isLeaf) n = n->children[descend(*n, key)].get();
    size_t i = descend(*n, key);
    if (i == n->keys.size() || less_(key, n->keys[i])) return false;
    bool nowEmpty = false;
    if (!n->values[i].removeOne(value, nowEmpty)) return false;
    if (nowEmpty) {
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
