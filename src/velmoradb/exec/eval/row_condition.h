// Conditions over a row's own columns and constants, answered without the
// text evaluator's strings: a constant is read (and read as a number) once,
// a column's text is read into a buffer kept from row to row, and AND, OR,
// NOT and IS [NOT] NULL combine answers in three-valued logic. The answer is
// the one the text evaluator gives: texts that read as numbers compare as
// numbers (integers exactly), other texts as texts, NULL makes a comparison
// unknown, and IS NULL holds for the NULL text and the word null.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// Set to 'text', every condition is answered by the text evaluator.
inline constexpr const char* kRowConditionsSetting = "row_conditions";

class RowCondition {
 public:
  // The condition when it is a comparison (=, <>, <, <=, >, >=) of columns
  // and constants, or AND, OR, NOT and IS [NOT] NULL over such parts; null
  // for any other, for long chains (IN lists have their own road) and when
  // the context's setting asks for the text evaluator.
  static std::unique_ptr<RowCondition> compile(const ExecutionContext& ctx, const IRExpr* root);

  // Whether the condition renders "true" over the row, as evalExpr does with
  // the same context (which gives the outer row of a correlated subquery;
  // null for none).
  bool holds(const ExecutionContext* ctx, const ValueRow& row) const;

 private:
  enum class Truth : uint8_t { tFalse, tTrue, tUnknown };
  enum class Kind : uint8_t { kField, kConstant, kCompare, kAnd, kOr, kNot, kIsNull, kIsNotNull };
  struct Node {
    Kind kind = Kind::kConstant;
    IRBinOp op = IRBinOp::irEq;
    const IRExpr* field = nullptr;
    std::string text;  // a constant's text
    std::unique_ptr<NumberText> number;
    std::vector<size_t> kids;
  };

  size_t add(const IRExpr* e, int& budget);
  Truth truth(size_t n, const ExecutionContext* ctx, const ValueRow& row) const;
  // The node's text as the text evaluator renders it; `buf` holds it when
  // it is a column's.
  std::string_view text(size_t n, const ExecutionContext* ctx, const ValueRow& row,
                        std::string& buf) const;
  Truth compare(const Node& node, const ExecutionContext* ctx, const ValueRow& row) const;

  std::vector<Node> nodes_;
  bool ok_ = true;
  mutable std::string left_, right_;
};

}  // namespace velmora
