// The hash table of a hash join: the positions of one side's rows by the
// value of their join columns, with the equality's meaning of equal (numbers
// by value whatever their spelling, integers exactly, NULL equal to nothing).
// A key that reads as an integer is held as that integer, so plain integer
// keys are hashed and compared without building texts.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmoradb/exec/rows/value_row.h"

namespace velmora {

// The key of one row's join columns, as the table holds it.
struct JoinKey {
  bool isInteger = false;  // a one-column key that reads as an integer
  int64_t integer = 0;
  std::string text;  // every other key: the sequence key of its values
};

// The key of `row`'s `columns`; false when one is NULL or missing, as such a
// row equals nothing.
bool joinKeyOf(const ValueRow& row, const std::vector<std::string>& columns, JoinKey& key);

// Row positions by key. Each key's rows are listed in row order: first(key),
// then next(position) until kNoRow.
class JoinKeyTable {
 public:
  static constexpr uint32_t kNoRow = UINT32_MAX;

  JoinKeyTable(const std::vector<ValueRow>& rows, const std::vector<std::string>& columns);

  uint32_t first(const JoinKey& key) const;
  uint32_t next(uint32_t pos) const { return next_[pos]; }

 private:
  struct Chain {
    uint32_t first, last;
  };
  void add(Chain& chain, uint32_t pos);

  // The integer keys. Keys that lie close together (as serial numbers do)
  // have a chain each at their offset from the lowest key; others sit in
  // open addressing, a power-of-two table at most half full probed linearly
  // from a multiplicative hash.
  struct Slot {
    int64_t key;
    Chain chain;  // chain.first == kNoRow: the slot is free
  };
  Chain* chainOf(int64_t key);
  const Chain* findChain(int64_t key) const;
  size_t slotOf(int64_t key) const;
  bool dense_ = false;
  int64_t lowest_ = 0;
  std::vector<Chain> byOffset_;
  std::vector<Slot> integers_;
  int shift_ = 64;
  std::unordered_map<std::string, Chain> texts_;
  std::vector<uint32_t> next_;
};

}  // namespace velmora
