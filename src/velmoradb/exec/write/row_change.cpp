// Planned row changes and their application.
#include "velmoradb/exec/write/row_change.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "velmoradb/exec/eval/guarded_run.h"
#include "velmoradb/exec/operators/table_scan.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/write/graph_sync.h"
#include "velmoradb/exec/operators/fts_entries.h"
#include "velmoradb/exec/operators/index_entries.h"
#include "velmoradb/exec/write/row_ids.h"
#include "velmoradb/exec/write/row_insert.h"
#include "velmoradb/exec/write/txn_view.h"

namespace velmora {

namespace {

// The row's key in a B+tree index, or nothing when there is no row. An
// empty or NULL key files no entry in the tree (insertIndexEntry notes it).
std::optional<std::string> btreeKeyOf(const std::string& indexName, std::string_view table,
                                      const std::vector<std::string>& columns,
                                      const TextValues& values, bool present) {
  if (!present) return std::nullopt;
  return indexKeyForRow(indexName, table, columns, values);
}

bool filesEntry(const std::optional<std::string>& ikey) {
  return ikey && !ikey->empty() && !isNull(*ikey);
}

// Moves the row stored under `key` in one B+tree index from its key there
// before (`before`, nothing for no row) to its key after (`after`). Entries
// are matched by row key, so an entry made with an older text of the row
// goes too. An entry already filed under an unchanged key stays as it is.
void refileBTreeEntry(const ExecutionContextPtr& ctx, const BTreeIndexPtr& index,
                      const std::string& key, const std::optional<std::string>& before,
                      const std::optional<std::string>& after) {
  const std::string oldKey = filesEntry(before) ? *before : std::string();
  const std::string newKey = filesEntry(after) ? *after : std::string();
  if (!oldKey.empty()) {
    const std::vector<RowRef> refs = index->get(oldKey);
    bool held = false;
    for (const RowRef& ref : refs) held = held || ref.rowKey() == key;
    if (held && oldKey == newKey) return;
    for (const RowRef& ref : refs) {
      if (ref.rowKey() == key) removeIndexEntry(ctx, index, oldKey, ref);
    }
  }
  if (!after) return;
  RowRef ref = newRowRef(key, {});
  insertIndexEntry(index, *after, ref);
  if (newKey.empty()) return;
  if (openTransaction(*ctx))
    noteIndexUndo(ctx, [index = index, newKey, ref] { index->remove(newKey, ref); });
}

// Takes the row stored under `key` (as `stored`, its text) out of the
// table's full-text indexes.
void unindexFullText(const ExecutionContextPtr& ctx, const TableIndexes& indexes,
                     std::string_view table, const std::string& key, const std::string& stored,
                     const std::vector<std::string>& columns, const TextValues& values) {
  const auto docId = static_cast<int64_t>(rowDocId(key));
  for (const auto& [index, indexColumns] : indexes.fullText) {
    // What the row held matters only to an index that waits for its fill.
    if (fullTextFillPending(index)) {
      const FullTextDocument held =
          storedDocument(key, std::string_view(key).substr(table.size() + 1), stored, indexColumns);
      removeDocumentTexts(index, docId, &held);
    } else {
      removeDocumentTexts(index, docId);
    }
    FullTextDocument before{docId, key, {}};
    for (const std::string& column : indexColumns) {
      std::string text = getValue(values, columns, column);
      if (!text.empty() && !isNull(text)) before.texts.push_back(std::move(text));
    }
    if (!before.texts.empty())
      noteIndexUndo(
          ctx, [index = index, before = std::move(before)] { setDocumentTexts(index, before); });
  }
}

}  // namespace

std::optional<std::string> WritePlan::current(const ExecutionContextPtr& ctx, const std::string& fullKey) const {
  auto it = state_.find(fullKey);
  if (it != state_.end()) return it->second;
  auto [found, text] = readEntry(ctx, fullKey);
  if (!found) return std::nullopt;
  return text;
}

void WritePlan::add(RowChange change) {
  if (change.remove || change.newKey != change.oldKey) {
    state_[change.oldKey] = std::nullopt;
    if (!change.remove) moved_.emplace(change.newKey, changes_.size());
  } else {
    state_[change.oldKey] = change.newText;
  }
  changes_.push_back(std::move(change));
}

std::vector<size_t> WritePlan::movedRows(std::string_view table) const {
  std::vector<size_t> out;
  for (const auto& [key, index] : moved_)
    if (changes_[index].table == table) out.push_back(index);
  return out;
}

std::unordered_set<std::string> WritePlan::movedKeys() const {
  std::unordered_set<std::string> out;
  for (const auto& [key, index] : moved_) out.insert(key);
  return out;
}

void WritePlan::amendMoved(size_t index, const std::string& newKey, const std::string& newText, bool remove) {
  RowChange& c = changes_[index];
  for (auto [it, end] = moved_.equal_range(c.newKey); it != end; ++it) {
    if (it->second == index) {
      moved_.erase(it);
      break;
    }
  }
  if (remove) {
    c.remove = true;
    c.newKey.clear();
    c.newText.clear();
    return;
  }
  c.newKey = newKey;
  c.newText = newText;
  if (c.newKey == c.oldKey) {
    state_[c.oldKey] = c.newText;  // moved back: a rewrite in place
  } else {
    moved_.emplace(c.newKey, index);
  }
}

void WritePlan::settle(const std::string& originKey, const std::string& column) {
  auto& columns = settled_[originKey];
  if (std::find(columns.begin(), columns.end(), column) == columns.end()) columns.push_back(column);
}

bool WritePlan::settled(const std::string& originKey, const std::string& column) const {
  auto it = settled_.find(originKey);
  return it != settled_.end() && std::find(it->second.begin(), it->second.end(), column) != it->second.end();
}

std::string WritePlan::movedKeyClash(const ExecutionContextPtr& ctx) const {
  for (auto it = moved_.begin(); it != moved_.end(); ++it) {
    const std::string& key = it->first;
    bool taken = moved_.count(key) > 1;
    if (!taken) {
      auto st = state_.find(key);
      taken = st != state_.end() ? st->second.has_value() : readEntry(ctx, key).first;
    }
    if (!taken) continue;
    const RowChange& c = changes_[it->second];
    std::string shown;
    for (const auto& [column, value] : parseKeyPart(std::string_view(key).substr(std::min(key.size(), c.table.size() + 1)))) {
      if (!shown.empty()) shown.push_back('|');
      shown += value;
    }
    return "UNIQUE constraint violated: duplicate key '" + shown + "'";
  }
  return "";
}

void storedRowColumns(std::string_view table, const std::string& fullKey, const std::string& text,
                      std::vector<std::string>& columns, TextValues& values) {
  columns.clear();
  values.clear();
  forEachRowDataPair(text, [&](std::string& name, std::string& value) {
    columns.push_back(name);
    values.push_back(value);
  });
  std::string_view keyPart = std::string_view(fullKey).substr(std::min(fullKey.size(), table.size() + 1));
  // Key columns come first so that they win over same-named text columns.
  auto pairs = parseKeyPart(keyPart);
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    columns.insert(columns.begin(), it->first);
    values.insert(values.begin(), it->second);
  }
}

std::string rewriteRowText(const std::string& storedText, const std::vector<std::pair<std::string, std::string>>& updates,
                           const std::vector<std::pair<std::string, std::string>>& keyPairs) {
  std::vector<std::pair<std::string, std::string>> pairs;
  forEachRowDataPair(storedText, [&](std::string& name, std::string& value) {
    for (auto& p : pairs) {
      if (p.first == name) {
        p.second = value;
        return;
      }
    }
    pairs.emplace_back(name, value);
  });
  for (const auto& [name, value] : updates) {
    bool found = false;
    for (auto& p : pairs) {
      if (p.first == name) {
        p.second = value;
        found = true;
      }
    }
    if (!found) pairs.emplace_back(name, value);
  }
  std::string out;
  for (const auto& [name, value] : pairs) {
    bool isKey = false;
    for (const auto& k : keyPairs)
      if (sameColumnName(k.first, name)) isKey = true;
    if (isKey) continue;
    if (!out.empty()) out.push_back(',');
    out += name;
    out.push_back('=');
    out += escapeRowVal(value);
  }
  return out;
}

void applyPlan(const ExecutionContextPtr& ctx, const WritePlan& plan, std::vector<KeyValue>& writes) {
  // The final state of every key the plan touches, in the order the keys
  // were first touched. The texts are those of the plan's changes, which
  // outlive this call, so none is copied on the way to the store.
  struct KeyState {
    const std::string* key = nullptr;
    const std::string* table = nullptr;
    const std::string* original = nullptr;  // the row stored before the plan
    const std::string* final = nullptr;     // null when the key ends up empty
    bool report = false;
  };
  std::vector<KeyState> order;
  std::unordered_map<std::string_view, size_t> keys;
  keys.reserve(plan.changes().size());
  auto at = [&](const std::string& key, const std::string& table) -> KeyState& {
    auto [it, fresh] = keys.try_emplace(key, order.size());
    if (fresh) order.push_back(KeyState{&key, &table});
    return order[it->second];
  };
  std::vector<const RowChange*> moved;
  for (const RowChange& c : plan.changes()) {
    KeyState& old = at(c.oldKey, c.table);
    if (!old.original && !old.final) old.original = &c.oldText;
    old.report = old.report || c.counted;
    if (c.remove || c.newKey != c.oldKey) {
      old.final = nullptr;
      if (!c.remove) moved.push_back(&c);
    } else {
      old.final = &c.newText;
    }
  }
  for (const RowChange* c : moved) {
    KeyState& fresh = at(c->newKey, c->table);
    fresh.final = &c->newText;
    fresh.report = fresh.report || c->counted;
  }

  std::vector<std::string> oldColumns, newColumns;
  TextValues oldValues, newValues;
  // The indexes of each table the plan touches, gathered once, with the
  // B+tree ones also left out (those are refiled one by one); index upkeep
  // is skipped for tables without any.
  struct IndexSets {
    TableIndexes all;
    TableIndexes others;
  };
  std::map<std::string, IndexSets> indexesByTable;
  auto reindex = [&](const KeyState& k) {
    const std::string& key = *k.key;
    auto found = indexesByTable.find(*k.table);
    if (found == indexesByTable.end()) {
      IndexSets sets{tableIndexes(*ctx, *k.table), {}};
      sets.others = sets.all;
      sets.others.btree.clear();
      found = indexesByTable.emplace(*k.table, std::move(sets)).first;
    }
    const IndexSets& sets = found->second;
    if (sets.all.empty()) return;
    if (k.original) storedRowColumns(*k.table, key, *k.original, oldColumns, oldValues);
    if (k.final) storedRowColumns(*k.table, key, *k.final, newColumns, newValues);
    for (const auto& [name, index] : sets.all.btree) {
      refileBTreeEntry(ctx, index, key,
                       btreeKeyOf(name, *k.table, oldColumns, oldValues, k.original != nullptr),
                       btreeKeyOf(name, *k.table, newColumns, newValues, k.final != nullptr));
    }
    if (k.original)
      unindexFullText(ctx, sets.all, *k.table, key, *k.original, oldColumns, oldValues);
    if (k.final) indexWrittenRow(ctx, sets.others, *k.table, newColumns, newValues, key);
  };
  auto writeAll = [&] {
    if (!ctx->currentTxn) {
      // Outside a transaction the plan reaches the store as one logged
      // batch: after a crash either every row of the statement changed or
      // none did, and the log takes one record instead of one per row.
      std::vector<std::pair<std::string, std::optional<std::string>>> batch;
      batch.reserve(order.size());
      for (const KeyState& k : order) {
        if (!k.final && !k.original) continue;
        batch.emplace_back(*k.key, k.final ? std::optional<std::string>(*k.final) : std::nullopt);
      }
      refuseWhenGuarded(ctx, "A row write");
      if (!batch.empty()) ctx->lsm->writeBatch(batch);
      // The batch's pairs, written, become the reported ones.
      size_t next = 0;
      for (const KeyState& k : order) {
        if (!k.final && !k.original) continue;
        auto& [key, text] = batch[next++];
        if (k.report) writes.emplace_back(std::move(key), text ? std::move(*text) : std::string());
        reindex(k);
      }
      return;
    }
    for (const KeyState& k : order) {
      if (k.final) {
        writeRowEntry(ctx, *k.key, *k.final, writes, k.report);
      } else if (k.original) {
        deleteRowEntry(ctx, *k.key, writes, k.report);
      } else {
        continue;
      }
      reindex(k);
    }
  };
  // Graphs whose mirror rows change are built again from their tables, also
  // when a refused write stops the plan halfway.
  const std::set<std::string> graphs = graphsOfKeys(*ctx, keys.begin(), keys.end());
  try {
    writeAll();
  } catch (...) {
    refillGraphs(ctx, graphs);
    throw;
  }
  refillGraphs(ctx, graphs);
}

ValueRow decodeEntry(std::string_view table, const std::string& fullKey, const std::string& text) {
  return decodeStoredRow(std::string_view(fullKey).substr(std::min(fullKey.size(), table.size() + 1)), text);
}

RowChange planRewrite(const ExecutionContextPtr& ctx, const TableDef& def, const std::string& fullKey,
                      const std::string& text, const ColumnUpdates& updates) {
  RowChange c;
  c.table = def.name;
  c.oldKey = fullKey;
  c.oldText = text;
  std::string_view oldKeyPart = std::string_view(fullKey).substr(std::min(fullKey.size(), def.name.size() + 1));
  auto keyPairs = parseKeyPart(oldKeyPart);
  auto assigned = [&](std::string_view column) -> const std::string* {
    const std::string* found = nullptr;
    for (const auto& [name, value] : updates)
      if (sameColumnName(name, column)) found = &value;
    return found;
  };
  std::string keyPart(oldKeyPart);
  if (!def.primaryKey.empty()) {
    bool moved = false;
    for (auto& [name, value] : keyPairs) {
      if (const std::string* v = assigned(name)) {
        if (*v != value) moved = true;
        value = *v;
      }
    }
    if (moved) {
      keyPart.clear();
      for (size_t k = 0; k < keyPairs.size(); ++k) {
        if (k > 0) keyPart.push_back(':');
        keyPart += keyPairs[k].first + "=" + escapeRowVal(keyPairs[k].second);
      }
    }
  } else if (keyPairs.size() == 1 && keyPairs[0].first != kRowIdColumn && assigned(keyPairs[0].first)) {
    // The older keyless format kept this column in the key only; the
    // rewritten row keeps every column in its text.
    ColumnUpdates withKey;
    withKey.push_back(keyPairs[0]);
    withKey.insert(withKey.end(), updates.begin(), updates.end());
    int64_t id = reserveRowIds(ctx, def.name, 1);
    keyPart = std::string(kRowIdColumn) + "=" + std::to_string(id);
    keyPairs = {{std::string(kRowIdColumn), std::to_string(id)}};
    c.newKey = fullRowKey(def.name, keyPart);
    c.newText = rewriteRowText(text, withKey, keyPairs);
    return c;
  }
  c.newKey = fullRowKey(def.name, keyPart);
  c.newText = rewriteRowText(text, updates, keyPairs);
  return c;
}

}  // namespace velmora
