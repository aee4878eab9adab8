/*
 * Converts between typed values, their texts and whole rows. Stored row text is decoded by
 * forEachRowDataPair, which hands each name and unescaped value to a callback; the two parse
 * functions differ only in the row type that callback fills. Values built from texts stay strings,
 * so no numeric or NULL typing happens here. The functions keep no state between calls.
 */
#include "velmoradb/exec/rows/row_values.h"

#include "velmoradb/protocol/float_text.h"

namespace velmora {

std::string valueToString(const Value& v) {
  switch (v.kind()) {
    case ValueKind::vkNull:
      return std::string(kNullText);
    case ValueKind::vkBool:
      return v.boolVal() ? "true" : "false";
    case ValueKind::vkInt64:
      return std::to_string(v.int64Val());
    case ValueKind::vkFloat64:
      return formatFloat64(v.float64Val());
    case ValueKind::vkString:
      return v.strVal();
    default:
      return std::string();
  }
}

bool isNull(std::string_view text) {
  // The marker must match exactly: a backslash with a small n is not NULL, while NuLL is.
  if (text == kNullText) return true;
  // No character outside ASCII lower-cases to one of "null"'s letters, so an
  // ASCII comparison gives the Unicode answer.
  if (text.size() != 4) return false;
  static constexpr char kWord[] = "null";
  for (size_t i = 0; i < 4; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWord[i]) return false;
  }
  return true;
}

void setText(ValueRow& row, const std::string& name, std::string text) {
  row.insert_or_assign(name, Value::ofString(std::move(text)));
}

std::string_view trimBlanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  // The result is a view into the caller's text and lives only as long as that does. A text of
  // blanks alone gives an empty view.
  return text.substr(b, e - b);
}

TextRow parseRowData(std::string_view text) {
  TextRow out;
  // name and value are buffers that the reader refills for each segment, so they are copied into
  // the table, not moved.
  forEachRowDataPair(text, [&](std::string& name, std::string& value) { out.insert_or_assign(name, value); });
  return out;
}

ValueRow parseRowDataToValueRow(std::string_view text) {
  ValueRow out;
  forEachRowDataPair(text, [&](std::string& name, std::string& value) { setText(out, name, value); });
  return out;
}

ValueRow stringTableToValueRow(const TextRow& row) {
  ValueRow out;
  out.reserve(row.size());
  for (const auto& [name, text] : row) out.emplace(name, Value::ofString(text));
  return out;
}

std::string escapeRe(std::string_view pattern) {
  static constexpr std::string_view kSpecial = "$()*+.?[\\]^{|}";
  std::string out;
  out.reserve(pattern.size() + 8);
  for (char c : pattern) {
    // a.b* becomes a\.b\*, while % and _ pass through unchanged.
    if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace velmora
