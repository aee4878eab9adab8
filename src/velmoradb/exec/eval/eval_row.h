// A read-only view of one row for the evaluators: over a ValueRow (texts are
// rendered on demand, nothing is copied up front) or over a TextRow, with the
// row's stored text ("$value") decoded at most once per view.
#pragma once

#include <optional>
#include <string>

#include "velmoradb/exec/context.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

class EvalRow {
 public:
  explicit EvalRow(const ValueRow& row) : valueRow_(&row) {}
  explicit EvalRow(const TextRow& row) : textRow_(&row) {}
  EvalRow(const EvalRow&) = delete;
  EvalRow& operator=(const EvalRow&) = delete;

  // The text of the column `name` when the row holds it (NULL as "\N").
  bool find(const std::string& name, std::string& out) const;
  bool contains(const std::string& name) const;
  bool empty() const;
  // True over a stored row whose columns are not decoded yet: every column
  // of its row text is then found by find() already.
  bool storedPending() const { return valueRow_ && valueRow_->storedPending(); }

  // Calls f(name, text) for every column whose name begins with `prefix`.
  template <typename F>
  void forEachWithPrefix(std::string_view prefix, F&& f) const;

  // Copies in either row form.
  ValueRow toValueRow() const;
  TextRow toTextRow() const;

  // The columns of the stored row text held in "$value", decoded once.
  const TextRow* decodedValue() const;

 private:
  const ValueRow* valueRow_ = nullptr;
  const TextRow* textRow_ = nullptr;
  mutable bool decodedDone_ = false;
  mutable std::optional<TextRow> decoded_;
};

// The column lookup both evaluators share: the full dotted name, the last
// name, the "$key" text after "<last name>=", the stored row text in
// "$value". False when none of them holds the column.
bool lookupColumnText(const IRExpr& field, const EvalRow& row, std::string& out);

// The column lookup of a column reference over the row being evaluated: a
// reference that lowering found in an enclosing query (fieldOuter) reads the
// outer row of the context under its qualified name; where that row does not
// hold it (a LATERAL subquery reads its left row within the row at hand), and
// for every other reference, lookupColumnText over the row.
bool lookupFieldText(const IRExpr& field, const ExecutionContext* ctx, const EvalRow& row,
                     std::string& out);

// The full name of a column reference: its path parts joined by ".".
std::string fullFieldName(const IRExpr& field);

std::string valueToStringForRow(const Value& v);

template <typename F>
void EvalRow::forEachWithPrefix(std::string_view prefix, F&& f) const {
  if (valueRow_) {
    for (const auto& [name, v] : *valueRow_) {
      if (std::string_view(name).substr(0, prefix.size()) == prefix) f(name, valueToStringForRow(v));
    }
  } else {
    for (const auto& [name, text] : *textRow_) {
      if (std::string_view(name).substr(0, prefix.size()) == prefix) f(name, text);
    }
  }
}

}  // namespace velmora
