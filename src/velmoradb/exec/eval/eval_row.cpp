/*
 * Reads columns from a row held either as typed values or as texts, and resolves column references
 * against it. The constructor sets exactly one of the two row pointers, so a method that finds one
 * null may dereference the other. References resolve from the most exact source to the least:
 * outer row, full name, last name, key text, decoded row text. The view keeps a pointer to the
 * row, which must outlive it.
 */
#include "velmoradb/exec/eval/eval_row.h"

#include "velmoradb/exec/rows/row_values.h"

namespace velmora {

std::string valueToStringForRow(const Value& v) { return valueToString(v); }

bool EvalRow::find(const std::string& name, std::string& out) const {
  if (valueRow_) {
    // A stored row not decoded yet is read in place.
    if (valueRow_->storedPending()) return valueRow_->peekStoredText(name, out);
    auto it = valueRow_->find(name);
    if (it == valueRow_->end()) return false;
    if (it->second.kind() == ValueKind::vkString) {
      out = it->second.strVal();
    } else {
      out = valueToString(it->second);
    }
    return true;
  }
  auto it = textRow_->find(name);
  if (it == textRow_->end()) return false;
  out = it->second;
  return true;
}

bool EvalRow::contains(const std::string& name) const {
  return valueRow_ ? valueRow_->count(name) > 0 : textRow_->count(name) > 0;
}

bool EvalRow::empty() const { return valueRow_ ? valueRow_->empty() : textRow_->empty(); }

ValueRow EvalRow::toValueRow() const {
  if (valueRow_) return *valueRow_;
  return stringTableToValueRow(*textRow_);
}

TextRow EvalRow::toTextRow() const {
  if (textRow_) return *textRow_;
  TextRow out;
  out.reserve(valueRow_->size());
  for (const auto& [name, v] : *valueRow_) out.emplace(name, valueToString(v));
  return out;
}

const TextRow* EvalRow::decodedValue() const {
  // The flag is set before the search, so a row without "$value" is remembered too and later calls
  // return null without searching again. The returned pointer is valid as long as the view.
  if (!decodedDone_) {
    decodedDone_ = true;
    std::string text;
    if (find("$value", text)) decoded_ = parseRowData(text);
  }
  return decoded_ ? &*decoded_ : nullptr;
}

std::string fullFieldName(const IRExpr& field) {
  std::string full;
  for (size_t i = 0; i < field.fieldPath.size(); ++i) {
    if (i) full.push_back('.');
    full += field.fieldPath[i];
  }
  return full;
}

bool lookupFieldText(const IRExpr& field, const ExecutionContext* ctx, const EvalRow& row,
                     std::string& out) {
  // The outer row comes first, so a column of the same name in the current row cannot hide the
  // enclosing query's value.
  if (field.fieldOuter > 0 && ctx && !ctx->outerRow.empty()) {
    auto it = ctx->outerRow.find(fullFieldName(field));
    if (it != ctx->outerRow.end()) {
      out = it->second;
      return true;
    }
  }
  return lookupColumnText(field, row, out);
}

bool lookupColumnText(const IRExpr& field, const EvalRow& row, std::string& out) {
  const auto& path = field.fieldPath;
  if (path.empty()) return false;
  const std::string& last = path.back();
  // The path t.id is tried as "t.id" and then as "id". With one part both names are equal, so the
  // first search is skipped.
  if (path.size() > 1) {
    if (row.find(fullFieldName(field), out)) return true;
  }
  if (row.find(last, out)) return true;
  std::string key;
  if (row.find("$key", key)) {
    // For the column id, the key text "id=42" gives "42", while "idx=42" fails on the character
    // after the name. The size test comes first so that this character exists.
    if (key.size() > last.size() && key.compare(0, last.size(), last) == 0 && key[last.size()] == '=') {
      out = key.substr(last.size() + 1);
      return true;
    }
  }
  if (row.storedPending()) return false;  // its row text was read by find()
  if (const TextRow* decoded = row.decodedValue()) {
    auto it = decoded->find(last);
    if (it != decoded->end()) {
      out = it->second;
      return true;
    }
  }
  return false;
}

}  // namespace velmora
