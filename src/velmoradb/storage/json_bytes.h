// A small JSON reader and writer for the MANIFEST. Strings are byte strings:
// bytes 0x80 and above pass through unchanged in both directions, so keys that
// are not valid UTF-8 survive a round trip (general JSON libraries reject them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

struct JsonValue {
  enum class Kind : uint8_t { jkNull, jkBool, jkInt, jkFloat, jkString, jkArray, jkObject };
  Kind kind = Kind::jkNull;
  bool boolean = false;
  int64_t integer = 0;  // jkInt only: a number without fraction or exponent that fits
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  // User-provided so that the pair above is only instantiated once the type
  // is complete (clang with libstdc++ rejects the implicit one).
  JsonValue() {}

  // The last member of that name, or nullptr (also when this is no object).
  const JsonValue* member(std::string_view name) const;
};

// Parses one JSON document; raises ValueError on malformed text.
JsonValue parseJson(std::string_view text);

// Appends text as a JSON string literal: quotes, the backslash and control
// characters escaped, every other byte copied.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace velmora
