// Row values and the stored-row reader: the text form of values, the NULL
// test, storing texts into rows, decoding stored row text into rows, and the
// escaping of LIKE patterns. Pure functions; no store or catalog is touched.
#pragma once

#include <string>
#include <string_view>

#include "velmoradb/core/types.h"
#include "velmoradb/exec/context.h"
#include "velmoradb/exec/rows/row_format.h"  // unescapeRowVal, shared with the row writers

namespace velmora {

// The two-character NULL text, backslash and N.
inline constexpr std::string_view kNullText = "\\N";

// The engine's text of a value: "\N" for NULL, "true"/"false", decimal
// integers, the float text, strings unchanged; every other kind the empty text.
std::string valueToString(const Value& v);

// True for "\N" and for "null" in any letter case; nothing is trimmed.
bool isNull(std::string_view text);

// The row's `[]=`: stores the text as a string value under the name.
void setText(ValueRow& row, const std::string& name, std::string text);

// Decodes stored row text "name=value,..." into a text table: segments split
// at commas that no backslash escapes, names trimmed of blanks, values
// unescaped and otherwise kept exactly; segments without "=" are dropped; later names win.
TextRow parseRowData(std::string_view text);

// Calls `emit(name, value)` for each segment of the row text, in order, with
// the same splitting, name trimming and unescaping as parseRowData.
template <typename Emit>
void forEachRowDataPair(std::string_view text, Emit&& emit);

ValueRow parseRowDataToValueRow(std::string_view text);
ValueRow stringTableToValueRow(const TextRow& row);

// Puts a backslash before each of $ ( ) * + . ? [ \ ] ^ { | }.
std::string escapeRe(std::string_view pattern);

// Blank characters trimmed by the reader: space, \t, \n, \v, \f, \r.
std::string_view trimBlanks(std::string_view text);

// Calls `emit(name, rawValue)` for each segment of the row text that has
// an "=", in order: the name trimmed of blanks, the value still escaped
// (unescapeRowVal gives the stored value). Views into `text`; nothing is copied.
template <typename Emit>
void forEachRowDataSegment(std::string_view text, Emit&& emit);

// ---- implementation of the templates ----

template <typename Emit>
void forEachRowDataSegment(std::string_view text, Emit&& emit) {
  size_t start = 0;
  size_t i = 0;
  auto finish = [&](size_t end) {
    if (end <= start) return;
    std::string_view segment = text.substr(start, end - start);
    size_t eq = segment.find('=');
    if (eq == std::string_view::npos) return;
    // Values are kept exactly: blanks at their ends belong to the stored value.
    emit(trimBlanks(segment.substr(0, eq)), segment.substr(eq + 1));
  };
  while (i < text.size()) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      i += 2;
    } else if (c == ',') {
      finish(i);
      ++i;
      start = i;
    } else {
      ++i;
    }
  }
  finish(text.size());
}

template <typename Emit>
void forEachRowDataPair(std::string_view text, Emit&& emit) {
  std::string name, value;
  forEachRowDataSegment(text, [&](std::string_view n, std::string_view raw) {
    name.assign(n);
    value = unescapeRowVal(raw);
    emit(name, value);
  });
}

}  // namespace velmora
