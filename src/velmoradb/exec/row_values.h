// Row values and the stored-row reader: the text form of values, the NULL
// test, storing texts into rows, decoding stored row text into rows, and the
// escaping of LIKE patterns. Pure functions; no store or catalog is touched.
#pragma once

#include <string>
#include <string_view>

#include "velmoradb/core/types.h"
#include "velmoradb/exec/context.h"
#include "velmoradb/exec/row_format.h"  // unescapeRowVal, shared with the row writers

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

// ---- implementation of the template ----

void decodeRowDataSegment(std::string_view segment, std::string& name, std::string& value, bool& ok);

template <typename Emit>
void forEachRowDataPair(std::string_view text, Emit&& emit) {
  std::string name, value;
  size_t start = 0;
  size_t i = 0;
  auto finish = [&](size_t end) {
    if (end > start) {
      bool ok = false;
      decodeRowDataSegment(text.substr(start, end - start), name, value, ok);
      if (ok) emit(name, value);
    }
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

}  // namespace velmora
