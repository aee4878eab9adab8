// Identifiers of graph nodes and edges, their text form, and the ordered map
// keyed by node id that the graph algorithms hand back as results.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::graph {

// Node ids are chosen by the caller (0 is valid); edge ids are numbered by the
// graph from 1. The two are distinct types that compare and hash as numbers.
enum class NodeId : uint64_t {};
enum class EdgeId : uint64_t {};

constexpr uint64_t toU64(NodeId id) { return static_cast<uint64_t>(id); }
constexpr uint64_t toU64(EdgeId id) { return static_cast<uint64_t>(id); }

// Decimal text without sign, leading zeros or separators ("0", "42").
inline std::string toString(NodeId id) { return std::to_string(toU64(id)); }
inline std::string toString(EdgeId id) { return std::to_string(toU64(id)); }
inline std::ostream& operator<<(std::ostream& os, NodeId id) { return os << toU64(id); }
inline std::ostream& operator<<(std::ostream& os, EdgeId id) { return os << toU64(id); }

// Reads an unsigned decimal node id ("42"); nothing for an empty text, a sign,
// any other character, or a value beyond 64 bits.
std::optional<NodeId> parseNodeId(std::string_view text);

// A map keyed by node id whose enumeration order is the order in which keys
// were first inserted. Every result map of the graph engine is one, so walks
// over results are reproducible for a given graph and its insertion history.
template <class V>
class NodeMap {
 public:
  using value_type = std::pair<NodeId, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool contains(NodeId id) const { return index_.count(id) != 0; }
  void reserve(size_t n) {
    entries_.reserve(n);
    index_.reserve(n);
  }

  // Pointer to the value of id, or nullptr when id is not a key.
  const V* find(NodeId id) const {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  V* find(NodeId id) {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  // Value of id; the key must be present (std::out_of_range otherwise).
  const V& at(NodeId id) const { return entries_[index_.at(id)].second; }

  // Sets the value of id; a new key goes to the end of the enumeration order.
  void set(NodeId id, V value) {
    auto [it, added] = index_.try_emplace(id, entries_.size());
    if (added) {
      entries_.emplace_back(id, std::move(value));
    } else {
      entries_[it->second].second = std::move(value);
    }
  }

  // Position of id in the enumeration order, or nothing.
  std::optional<size_t> position(NodeId id) const {
    auto it = index_.find(id);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }
  const value_type& entryAt(size_t position) const { return entries_[position]; }
  value_type& entryAt(size_t position) { return entries_[position]; }

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

 private:
  std::vector<value_type> entries_;
  std::unordered_map<NodeId, size_t> index_;
};

}  // namespace velmora::graph
