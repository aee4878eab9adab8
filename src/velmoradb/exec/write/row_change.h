// Planned changes of stored rows: the rewrites and deletions an UPDATE,
// DELETE or MERGE (with their foreign-key actions) will make, collected and
// checked before the first one is written, then applied with their index
// upkeep.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/rows/row_format.h"

namespace velmora {

// One stored row about to change. A rewrite may move the row to another key
// (a changed primary key); a deletion has `remove` set.
struct RowChange {
  std::string table;
  std::string oldKey;  // full row key
  std::string oldText;
  bool remove = false;
  std::string newKey;
  std::string newText;
  bool counted = true;  // a row of the statement itself, not of a foreign-key action
};

// The changes of one statement, in the order they will be written, and the
// state each touched row will be in, so that later planning sees earlier
// planned changes (a row already deleted by a cascade is gone).
class WritePlan {
 public:
  // The text of the stored row under `fullKey` as the plan leaves it:
  // rewritten in place, gone (deleted or moved away), else the transaction's
  // or the store's entry; nullopt when absent. A moved row's new key is not
  // entered, so the row stored there before stays addressable.
  std::optional<std::string> current(const ExecutionContextPtr& ctx, const std::string& fullKey) const;
  void add(RowChange change);
  const std::vector<RowChange>& changes() const { return changes_; }
  // Whether the plan rewrites, moves or deletes the row stored under the key.
  bool touches(const std::string& fullKey) const { return state_.count(fullKey) > 0; }

  // The changes (by position) that leave a row of `table` under a new key:
  // rows the plan moved, which no stored key addresses any more.
  std::vector<size_t> movedRows(std::string_view table) const;
  // The keys rows are moved to, of every table.
  std::unordered_set<std::string> movedKeys() const;
  // Changes the moved row of change `index` once more: to `newKey` and
  // `newText`, or deleted with `remove`. The change still names the row
  // stored before the plan, so its old entries are taken out once.
  void amendMoved(size_t index, const std::string& newKey, const std::string& newText, bool remove);

  // Foreign-key actions note the columns they set on a row (named by the key
  // it was stored under before the plan): such a value is a new reference,
  // not one to an old parent value that a later action looks for.
  void settle(const std::string& originKey, const std::string& column);
  bool settled(const std::string& originKey, const std::string& column) const;

  // The "duplicate key" refusal when a moved row's new key is taken, by a
  // row the plan leaves in place or another moved row; empty when none is.
  std::string movedKeyClash(const ExecutionContextPtr& ctx) const;

 private:
  std::vector<RowChange> changes_;
  std::map<std::string, std::optional<std::string>> state_;
  std::multimap<std::string, size_t> moved_;  // new key -> change
  std::map<std::string, std::vector<std::string>> settled_;
};

// The stored row's columns and values (pseudo columns left out), key columns included.
void storedRowColumns(std::string_view table, const std::string& fullKey, const std::string& text,
                      std::vector<std::string>& columns, TextValues& values);

// Writes the plan into the open transaction or the store, keeping the
// tables' B+tree, full-text and vector indexes in step (inside a transaction
// the index changes are noted for ROLLBACK). The changes are folded into one
// final state per key first: a change names the row stored under its old key
// before the plan, and a moved row's new key is written last, so rows that
// trade keys never overwrite each other and a row rewritten and then deleted
// stays deleted. Pairs written to the store are reported in `writes`, except
// those of rows only foreign-key actions touched. Outside a transaction the
// plan is one logged batch: a crash or a store error keeps all of it or none.
// A refused transaction write raises WriteRefusedError before that row's
// indexes are touched; rows written before it stay in the write set.
void applyPlan(const ExecutionContextPtr& ctx, const WritePlan& plan, std::vector<KeyValue>& writes);

// The row text of a rewrite: the stored text's pairs in order with `updates`
// applied (a column it lacks is appended), leaving out the key's columns.
std::string rewriteRowText(const std::string& storedText, const std::vector<std::pair<std::string, std::string>>& updates,
                           const std::vector<std::pair<std::string, std::string>>& keyPairs);

// A column name and its new value text (NULL as the NULL marker).
using ColumnUpdates = std::vector<std::pair<std::string, std::string>>;

// The change that rewrites the stored row (`fullKey`, `text`) of the table
// `def` with `updates`. A changed primary-key column moves the row to its new
// key; an older keyless row whose first-column key is assigned moves to a
// fresh hidden row number, its key column joining the text.
RowChange planRewrite(const ExecutionContextPtr& ctx, const TableDef& def, const std::string& fullKey,
                      const std::string& text, const ColumnUpdates& updates);

// The row a reader sees for a stored entry of `table`.
ValueRow decodeEntry(std::string_view table, const std::string& fullKey, const std::string& text);

}  // namespace velmora
