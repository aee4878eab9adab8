// Keys that identify values and value sequences: the number-aware key of one
// text (1, 1.0 and +1 are one value) and the length-prefixed key parts that
// grouping, partitioning, pivoting and hash joins build their keys from.
#pragma once

#include <string>
#include <string_view>

#include "velmoradb/core/types.h"

namespace velmora {

// Equal for texts that are equal as numbers (integer texts exactly as 64-bit
// integers, whole floats like the integer they equal); every other text is
// a key of its own.
std::string numberAwareKey(std::string_view text);

// Appends one value to a sequence key: NULL (the NULL kind or the NULL text)
// as a marker no text can give, every other value as its length-prefixed
// number-aware key, so that different value sequences never share a key.
void appendValueKey(std::string& key, const Value& v);

// The value is NULL: the NULL kind, or a string holding the NULL text.
bool isNullValue(const Value& v);

}  // namespace velmora
