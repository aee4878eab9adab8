// RowRef: what a secondary index keeps for one row, the row's full store key
// and, rarely, its stored row text.
#pragma once

#include <memory>
#include <string>

namespace velmora {

// Compact by design: an index holds one RowRef per row, so the key is held
// inline (short keys need no allocation) and the row text, which entries
// usually leave empty, costs one pointer unless it is set. Copies are deep
// and independent; a RowRef never changes after it is made.
class RowRef {
 public:
  RowRef() = default;
  RowRef(std::string rowKey, std::string rowText) : key_(std::move(rowKey)) {
    if (!rowText.empty()) text_ = std::make_unique<const std::string>(std::move(rowText));
  }
  RowRef(const RowRef& o) : key_(o.key_) {
    if (o.text_) text_ = std::make_unique<const std::string>(*o.text_);
  }
  RowRef(RowRef&&) noexcept = default;
  RowRef& operator=(const RowRef& o) {
    if (this != &o) *this = RowRef(o);
    return *this;
  }
  RowRef& operator=(RowRef&&) noexcept = default;

  const std::string& rowKey() const { return key_; }
  const std::string& rowText() const { return text_ ? *text_ : empty(); }

  // Equal row keys and equal row texts, byte-wise; texts are compared only
  // when the keys are equal. Two empty references are equal.
  friend bool operator==(const RowRef& a, const RowRef& b) {
    return a.key_ == b.key_ && a.rowText() == b.rowText();
  }

 private:
  static const std::string& empty() {
    static const std::string e;
    return e;
  }
  std::string key_;
  std::unique_ptr<const std::string> text_;
};

inline RowRef newRowRef(std::string rowKey, std::string rowText) {
  return RowRef(std::move(rowKey), std::move(rowText));
}

}  // namespace velmora
