// How a row enters a B+tree index, and the other spellings of numbers that an
// index holds: an equality lookup of a number must also find the rows whose
// stored text is 05, +5, 5.0 or 1_000 where the condition asks for 5 or 1000.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmoradb/storage/btree.h"

namespace velmora {

// A new B+tree index (order 32) for a table's rows that keeps its own
// record of the number spellings it is given, for as long as it lives.
BTreeIndexPtr newTableIndex();

// Inserts (key, ref) into the index and, when the key is a number written in
// another form than its plain decimal integer text, notes that spelling for
// numberSpellings. Every writer of B+tree entries goes through here.
void insertIndexEntry(const BTreeIndexPtr& index, const std::string& key, const RowRef& ref);

// True when the text is a number but not the plain decimal text of an integer
// (-?[1-9][0-9]* or 0): such keys are looked up through numberSpellings.
bool isOtherNumberSpelling(const std::string& text);

// The keys noted for the index whose value as a double equals `value`, and
// the system's own text of the value, which is never noted (a superset of
// the keys that compare equal to it; entries stay after their rows go, so
// callers re-test what they fetch). Nothing for an index that
// keeps no record (one not made by newTableIndex): it cannot answer an
// equality with a number.
std::optional<std::vector<std::string>> numberSpellings(const BTreeIndexPtr& index, double value);

}  // namespace velmora
