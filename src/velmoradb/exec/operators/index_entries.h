// How a row enters a B+tree index, and the other spellings of numbers that an
// index holds: an equality lookup of a number must also find the rows whose
// stored text is 05, +5, 5.0 or 1_000 where the condition asks for 5 or 1000.
// An index may also wait for its entries until its first use: it is then
// filled from its table's stored rows, and writes made before that are read
// back from the store by the fill instead of entering the index twice.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velmoradb/storage/btree.h"
#include "velmoradb/storage/lsm.h"

namespace velmora {

// A new B+tree index (order 32) for a table's rows that keeps its own
// record of the number spellings it is given, for as long as it lives.
BTreeIndexPtr newTableIndex();

// Inserts (key, ref) into the index and, when the key is a number written in
// another form than its plain decimal integer text, notes that spelling for
// numberSpellings. An empty key or one that reads as NULL enters no tree:
// the row is noted as left out (for leftOutRows) unless the key is the NULL
// text itself. Every writer of B+tree entries goes through here. An index
// whose fill is pending takes nothing: the row is already in the store, where
// the fill reads it.
void insertIndexEntry(const BTreeIndexPtr& index, const std::string& key, const RowRef& ref);

// True when the text is a number but not the plain decimal text of an integer
// (-?[1-9][0-9]* or 0): such keys are looked up through numberSpellings.
bool isOtherNumberSpelling(const std::string& text);

// The keys noted for the index whose value as a double equals `value`, and
// the system's own text of the value, which is never noted (a superset of
// the keys that compare equal to it; entries stay after their rows go, so
// callers re-test what they fetch). Nothing for an index that
// keeps no record (one not made by newTableIndex): it cannot answer an
// equality with a number. An index whose spellings are kept in the store
// answers from the store while its fill is pending.
std::optional<std::vector<std::string>> numberSpellings(const BTreeIndexPtr& index, double value);

// Hands each (key, ref) of an index's entries to `add`; raises what reading
// the rows raises.
using IndexEntrySource =
    std::function<void(const std::function<void(std::string key, RowRef ref)>& add)>;

// Leaves the (empty) index of newTableIndex to be filled from `source` at its
// first use (fillPendingIndex).
void deferIndexFill(const BTreeIndexPtr& index, IndexEntrySource source);
bool indexFillPending(const BTreeIndexPtr& index);
// Runs a pending fill once. A fill that raises leaves the index empty and
// still pending, and the error propagates to the reader that needed it.
// Never call it while the store walks its entries (visitPrefix): the fill
// reads the store.
void fillPendingIndex(const BTreeIndexPtr& index);

// Makes the index (the one-column primary key index of `table`, whose
// entries' keys are the row keys' key texts) note every other spelling of a
// number it is given in the store as well, under kSpellingRecordPrefix, so
// that an equality on the key can be answered from the store's rows without
// the index. The record is complete for the table only while the table's
// marker (kSpellingMarkerPrefix) says so; the caller sets the marker.
void keepSpellingsInStore(const BTreeIndexPtr& index, const LSMTreePtr& store,
                          const std::string& table);
bool spellingsKeptInStore(const BTreeIndexPtr& index);
// The same keeping moves to a new index made for the same key.
void carrySpellingKeeping(const BTreeIndexPtr& from, const BTreeIndexPtr& to);
// The noted keys whose value as a double lies in [lo, hi]: with the plain
// integer texts and the system's own plain float texts, which the tree holds
// in the order of their digits, every number key of that range. Nothing for
// an index that keeps no record.
std::optional<std::vector<std::string>> numberSpellingsBetween(const BTreeIndexPtr& index,
                                                               double lo, double hi);

// Appends the row keys of the rows the index left out because their text
// was empty (`empty`) or a word null in any letter case (`nullWords`); false
// for an index that keeps no record. Rows may since have changed or gone.
bool leftOutRows(const BTreeIndexPtr& index, bool empty, bool nullWords,
                 std::vector<std::string>& rowKeys);

// The digit counts of the whole parts of the plain integer and plain float
// keys of one sign the index was given: bit k is set once a key with k
// digits before the point came (every bit for an index that keeps no record).
uint32_t indexWholeDigitCounts(const BTreeIndexPtr& index, bool negative);

// Whether the index was ever given a key that is not a number (true for an
// index that keeps no record).
bool indexHasTextKeys(const BTreeIndexPtr& index);

}  // namespace velmora
