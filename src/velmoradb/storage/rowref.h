// RowRef: what a secondary index keeps for one row, a shared reference to the
// row's full store key and its stored row text.
#pragma once

#include <memory>
#include <string>

namespace velmora {

struct RowRecord {
  std::string rowKey;
  std::string rowText;
};

// Copies share the record; the record never changes after it is made.
class RowRef {
 public:
  RowRef() = default;
  RowRef(std::string rowKey, std::string rowText)
      : rec_(std::make_shared<const RowRecord>(RowRecord{std::move(rowKey), std::move(rowText)})) {}

  const std::string& rowKey() const { return rec_ ? rec_->rowKey : empty(); }
  const std::string& rowText() const { return rec_ ? rec_->rowText : empty(); }
  // True when both records share the pointer (a cheap identity test).
  bool sameRecord(const RowRef& o) const { return rec_ == o.rec_; }

  // Equal row keys and equal row texts, byte-wise; texts are compared only
  // when the keys are equal. Two empty references are equal.
  friend bool operator==(const RowRef& a, const RowRef& b) {
    if (a.rec_ == b.rec_) return true;
    if (!a.rec_ || !b.rec_) return false;
    return a.rec_->rowKey == b.rec_->rowKey && a.rec_->rowText == b.rec_->rowText;
  }

 private:
  static const std::string& empty() {
    static const std::string e;
    return e;
  }
  std::shared_ptr<const RowRecord> rec_;
};

inline RowRef newRowRef(std::string rowKey, std::string rowText) {
  return RowRef(std::move(rowKey), std::move(rowText));
}

}  // namespace velmora
