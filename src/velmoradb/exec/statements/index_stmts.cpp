// CREATE INDEX and DROP INDEX with their catalog entries.
#include "velmoradb/exec/statements/index_stmts.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "velmoradb/core/errors.h"
#include "velmoradb/exec/catalog/catalog_persist.h"
#include "velmoradb/exec/operators/fts_entries.h"
#include "velmoradb/exec/operators/index_entries.h"
#include "velmoradb/exec/operators/vector_entries.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/rows/vector_index_file.h"
#include "velmoradb/exec/rows/vector_text.h"
#include "velmoradb/exec/statements/table_stmts.h"
#include "velmoradb/exec/write/unique_keys.h"
#include "velmoradb/fts/tokenizer.h"
#include "velmoradb/plan/catalog_sql.h"
#include "velmoradb/storage/fileops.h"

namespace velmora {

namespace {

std::string entryKey(const std::string& name) { return std::string(kIndexEntryPrefix) + name; }

std::string textOf(const ValueRow& row, const std::string& column, std::string_view missing) {
  // A stored row is read in place: decoding every column to index one costs
  // more than the index build itself.
  std::string text;
  if (row.storedPending()) return row.peekStoredText(column, text) ? text : std::string(missing);
  auto it = row.find(column);
  return it == row.end() ? std::string(missing) : valueToString(it->second);
}

std::string fullKeyOf(const ValueRow& row, const std::string& table) {
  return table + "." + textOf(row, "$key", "");
}

// The table's stored rows in row key order. The store hands rows on grouped
// by where they live (memtable, then each file), which changes as the table
// grows and is flushed; an index whose answers depend on insertion order (the
// HNSW graph, equal full-text scores) is built in this order instead, so a
// CREATE INDEX and every later rebuild at open give the same index.
std::vector<ValueRow> inKeyOrder(std::vector<ValueRow> rows) {
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) keys.emplace_back(textOf(rows[i], "$key", ""), i);
  std::sort(keys.begin(), keys.end());
  std::vector<ValueRow> sorted;
  sorted.reserve(rows.size());
  for (const auto& [key, i] : keys) sorted.push_back(std::move(rows[i]));
  return sorted;
}

std::vector<ValueRow> rowsInKeyOrder(const ExecutionContextPtr& ctx, const std::string& table) {
  return inKeyOrder(scanAllRows(ctx, table));
}

// Every committed row of the table as the store holds it, in row key order:
// what rowsInKeyOrder reads outside a transaction, whatever the current
// user's grants and policies.
std::vector<ValueRow> committedRowsInKeyOrder(LSMTree& lsm, const std::string& table) {
  std::vector<ValueRow> rows;
  const std::string prefix = table + ".";
  lsm.visitPrefixInOrder(prefix, [&](std::string_view key, std::string_view text) {
    rows.push_back(
        ValueRow::storedEntry(std::string(key.substr(prefix.size())), std::string(text)));
    return true;
  });
  return inKeyOrder(std::move(rows));
}

// The row as a full-text index over the definition's columns holds it.
FullTextDocument fullTextDocument(const IndexDef& def, const ValueRow& row) {
  FullTextDocument doc;
  doc.rowKey = fullKeyOf(row, def.table);
  doc.id = static_cast<int64_t>(rowDocId(doc.rowKey));
  for (const auto& c : def.columns) {
    std::string text = textOf(row, c, "");
    if (!text.empty()) doc.texts.push_back(std::move(text));
  }
  return doc;
}

FullTextIndexPtr buildFullText(const IndexDef& def, const std::vector<ValueRow>& rows) {
  FullTextIndexPtr index = newFullTextIndex();
  for (const auto& row : rows) {
    FullTextDocument doc = fullTextDocument(def, row);
    if (!doc.texts.empty()) setDocumentTexts(index, doc);
  }
  return index;
}

// The table's stored documents in row key order, the rows rowsInKeyOrder
// reads outside a transaction: every committed row, whatever the current
// user's grants and policies and a transaction's pending writes.
FullTextSource storedDocuments(const ExecutionContextPtr& ctx, const IndexDef& def) {
  return [store = std::weak_ptr<LSMTree>(ctx->lsm), def](const auto& add) {
    auto lsm = store.lock();
    if (!lsm) return;
    const std::string prefix = def.table + ".";
    lsm->visitPrefixInOrder(prefix, [&](std::string_view key, std::string_view text) {
      FullTextDocument doc =
          storedDocument(std::string(key), key.substr(prefix.size()), text, def.columns);
      if (!doc.texts.empty()) add(std::move(doc));
      return true;
    });
  };
}

// One row of a vector index: its id, the vectors of the indexed columns in
// column order (each is inserted; the last one stays), and its metadata.
struct VectorRowEntry {
  uint64_t id = 0;
  std::vector<std::vector<float>> vectors;
  vec::VectorMetadata meta;
};

std::vector<VectorRowEntry> vectorEntries(const IndexDef& def, const std::vector<ValueRow>& rows) {
  std::vector<VectorRowEntry> entries;
  for (const auto& row : rows) {
    VectorRowEntry e;
    std::string fullKey = fullKeyOf(row, def.table);
    for (const auto& c : def.columns) {
      auto it = row.find(c);
      if (it == row.end()) continue;
      auto v = parseVectorString(valueToString(it->second));
      if (!v.empty()) e.vectors.push_back(std::move(v));
    }
    if (e.vectors.empty()) continue;
    e.id = rowDocId(fullKey);
    e.meta["key"] = fullKey;
    for (const auto& [name, value] : row)
      if (!name.empty() && name != "$key" && name != "$value") e.meta[name] = valueToString(value);
    entries.push_back(std::move(e));
  }
  return entries;
}

// Every vector index is made with these settings; an index file made with
// others is not used.
const VectorIndexShape kVectorShape{16, 200, vec::DistanceMetric::dmCosine};

// The recorded dimension: the length of the first vector, 128 without one.
int64_t vectorDimension(const std::vector<VectorRowEntry>& entries) {
  return entries.empty() ? 128 : static_cast<int64_t>(entries.front().vectors.front().size());
}

std::shared_ptr<vec::HNSWIndex> newVectorIndex(const std::vector<VectorRowEntry>& entries) {
  return vec::newHNSWIndex(vectorDimension(entries), kVectorShape.m, kVectorShape.efConstruction,
                           kVectorShape.metric);
}

// Makes `index` where it stands the empty index newVectorIndex would make.
void remakeForEntries(vec::HNSWIndex& index, const std::vector<VectorRowEntry>& entries) {
  remakeVectorIndex(index, vectorDimension(entries), kVectorShape.m, kVectorShape.efConstruction,
                    kVectorShape.metric);
}

void insertEntry(vec::HNSWIndex& index, const VectorRowEntry& e) {
  for (const auto& v : e.vectors) index.insert(e.id, v, e.meta);
}

std::shared_ptr<vec::HNSWIndex> buildVector(const std::vector<VectorRowEntry>& entries) {
  auto index = newVectorIndex(entries);
  for (const auto& e : entries) insertEntry(*index, e);
  return index;
}

// The same build, in an index that others already hold.
void buildVectorInPlace(vec::HNSWIndex& index, const std::vector<VectorRowEntry>& entries) {
  remakeForEntries(index, entries);
  for (const auto& e : entries) insertEntry(index, e);
}

// The index from its file: nodes whose rows are gone are taken out, and the
// rows the file does not describe (written, or given another vector, since
// it was made) are inserted in key order; `relinked` tells whether anything
// changed. Nothing when there is no usable file or it cannot serve these
// rows: two rows of one id, a vector of another length, or a graph this index
// could not have built. Linking a vector costs a search of the graph, so an
// open that finds the file costs a read of the rows plus the inserts of the
// rows written since, not a build of the whole graph.
// The index is made in `index`, in place; false (and `index` left empty or
// as it was) when the file cannot serve.
bool loadVector(const std::string& dbDir, const std::string& key,
                const std::vector<VectorRowEntry>& entries, bool& relinked, vec::HNSWIndex& index) {
  std::optional<vec::HNSWGraph> graph = readVectorIndexFile(dbDir, key, kVectorShape);
  if (!graph) return false;
  const size_t n = graph->ids.size();
  const size_t dim = graph->dim;
  std::unordered_map<uint64_t, uint32_t> slotOf;
  slotOf.reserve(n);
  for (size_t s = 0; s < n; ++s) slotOf.emplace(graph->ids[s], static_cast<uint32_t>(s));
  std::vector<float> vectors(n * dim);
  std::vector<vec::VectorMetadata> metadata(n);
  std::vector<bool> filled(n, false);
  std::vector<const VectorRowEntry*> pending;
  for (const auto& e : entries) {
    auto at = slotOf.find(e.id);
    if (at == slotOf.end()) {
      pending.push_back(&e);
      continue;
    }
    const std::vector<float>& v = e.vectors.back();
    const uint32_t slot = at->second;
    if (filled[slot] || v.size() != dim) return false;
    std::copy(v.begin(), v.end(), vectors.begin() + static_cast<ptrdiff_t>(slot * dim));
    metadata[slot] = e.meta;
    filled[slot] = true;
    if (vec::vectorHash(v) != graph->vectorHashes[slot]) pending.push_back(&e);
  }
  // Nodes whose rows are gone leave the graph; their neighbours take over
  // their links.
  std::vector<bool> gone(n);
  for (size_t s = 0; s < n; ++s) gone[s] = !filled[s];
  const bool dropped = std::find(gone.begin(), gone.end(), true) != gone.end();
  if (dropped) {
    *graph = vec::withoutNodes(*graph, gone, vectors, 2 * kVectorShape.m, kVectorShape.metric);
    size_t kept = 0;
    for (size_t s = 0; s < n; ++s) {
      if (gone[s]) continue;
      if (kept != s) {
        std::copy_n(vectors.begin() + static_cast<ptrdiff_t>(s * dim), dim,
                    vectors.begin() + static_cast<ptrdiff_t>(kept * dim));
        metadata[kept] = std::move(metadata[s]);
      }
      ++kept;
    }
    vectors.resize(kept * dim);
    metadata.resize(kept);
  }
  remakeForEntries(index, entries);
  try {
    index.restore(std::move(*graph), std::move(vectors), std::move(metadata));
  } catch (const ValueError& e) {
    storageNote("[WARN] Ignoring index file that does not describe a graph (" + std::string(e.what()) +
                "): " + vectorIndexFilePath(dbDir, key));
    return false;
  }
  for (const VectorRowEntry* e : pending) insertEntry(index, *e);
  relinked = dropped || !pending.empty();
  return true;
}

// Keeps the index's graph in its file for the next open. The file only
// spares that open a build, so a failure to write it is noted and the
// statement goes on.
void saveVectorFile(const std::string& dbDir, const std::string& key, const vec::HNSWIndex& index) {
  try {
    writeVectorIndexFile(dbDir, key, kVectorShape, index.graph());
  } catch (const IOError& e) {
    storageNote(std::string("[WARN] ") + e.what());
  }
}

void saveVectorFile(const ExecutionContextPtr& ctx, const std::string& key,
                    const vec::HNSWIndex& index) {
  if (ctx->lsm) saveVectorFile(ctx->lsm->dir(), key, index);
}

// What an open does for a vector index, run at its first use: the committed
// rows in key order, the graph from the index file with the rows written
// since linked (or, when the file cannot serve, built from the rows), and the
// file written again when it changed.
VectorIndexFill storedVectorFill(const ExecutionContextPtr& ctx, const IndexDef& def) {
  return [store = std::weak_ptr<LSMTree>(ctx->lsm), def](vec::HNSWIndex& index) {
    const std::string key = def.catalogKey();
    auto lsm = store.lock();
    const std::vector<VectorRowEntry> entries = vectorEntries(
        def, lsm ? committedRowsInKeyOrder(*lsm, def.table) : std::vector<ValueRow>{});
    bool relinked = false;
    const bool built = !lsm || !loadVector(lsm->dir(), key, entries, relinked, index);
    if (built) buildVectorInPlace(index, entries);
    if (lsm && (built || relinked)) saveVectorFile(lsm->dir(), key, index);
  };
}

void dropVectorFile(const ExecutionContextPtr& ctx, const std::string& key) {
  if (ctx->lsm) removeVectorIndexFile(ctx->lsm->dir(), key);
}

// Built from the rows as the scan hands them on, so they are never all held.
BTreeIndexPtr buildBTree(const ExecutionContextPtr& ctx, const IndexDef& def, bool enforceUnique) {
  auto index = newTableIndex();
  forEachStoredRow(ctx, def.table, [&](ValueRow&& row) {
    std::string key = indexKeyOfRow(row, def.columns);
    if (enforceUnique && def.unique && !key.empty() && !isNull(key) && index->contains(key)) {
      std::vector<std::string> values;
      for (const auto& c : def.columns) values.push_back(textOf(row, c, kNullMarker));
      if (!anyNull(values)) throw ValueError(duplicateMessage(values, def.columns));
    }
    // Entries name rows by key only (readers fetch the row by it).
    insertIndexEntry(index, key, newRowRef(fullKeyOf(row, def.table), {}));
    return true;
  });
  return index;
}

// Whether the table's own PRIMARY KEY or UNIQUE constraints keep an index
// under this key; such an index stays whatever DROP INDEX names.
const TableDef* owningTable(const ExecutionContext& ctx, const std::string& key) {
  for (const auto& [name, def] : ctx.tables) {
    if (key.compare(0, name.size() + 1, name + ".") != 0) continue;
    std::string rest = key.substr(name.size() + 1);
    for (const auto& c : def.columns)
      if ((c.isPrimaryKey || c.unique) && c.name == rest) return &def;
    for (const auto& u : def.uniqueKeys)
      if (joined(u, ".") == rest) return &def;
  }
  return nullptr;
}

// Takes the indexes under the key out of the three maps; an index the table
// itself owns is built again from the rows, so the constraint still holds.
void removeIndexes(const ExecutionContextPtr& ctx, const std::string& key) {
  BTreeIndexPtr old = ctx->btreeIndexes.peek(key);
  ctx->btreeIndexes.erase(key);
  ctx->ftsIndexes.erase(key);
  if (ctx->vectorIndexes.erase(key)) dropVectorFile(ctx, key);
  if (const TableDef* owner = owningTable(*ctx, key)) {
    std::string table = owner->name;
    BTreeIndexPtr fresh = newTableIndex();
    if (old) carrySpellingKeeping(old, fresh);
    ctx->btreeIndexes[key] = fresh;
    fillKeyIndexes(ctx, table, {key});
  }
}

std::string kindSuffix(IndexKind kind) {
  switch (kind) {
    case IndexKind::ikFullText: return " USING FTS";
    case IndexKind::ikHnsw: return " USING HNSW";
    default: return "";
  }
}

}  // namespace

std::string indexKeyOfRow(const ValueRow& row, const std::vector<std::string>& columns) {
  std::string key;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) key.push_back('|');
    key += textOf(row, columns[i], kNullMarker);
  }
  return key;
}

IndexDef indexDefOf(const Node& stmt) {
  IndexDef def;
  def.name = stmt.ciName();
  def.table = stmt.ciTarget();
  def.columns = stmt.ciColumns();
  def.kind = stmt.ciKind();
  if (def.kind != IndexKind::ikFullText && def.kind != IndexKind::ikHnsw) def.kind = IndexKind::ikBTree;
  def.unique = stmt.ciUnique() && def.kind == IndexKind::ikBTree;
  return def;
}

std::string indexEntryText(const IndexDef& def) {
  std::string out = def.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
  if (!def.name.empty()) out += sqlQuoteIdent(def.name) + " ";
  out += "ON " + sqlQuoteIdent(def.table) + " (";
  for (size_t i = 0; i < def.columns.size(); ++i) out += (i ? ", " : "") + sqlQuoteIdent(def.columns[i]);
  out += ")";
  return out + kindSuffix(def.kind);
}

// The entry text, refused (ValueError) unless it reads back as the same index.
std::string checkedIndexEntryText(const IndexDef& def) {
  return checkedEntryText(
      "index '" + def.entryName() + "'", [&] { return indexEntryText(def); },
      [&](const Node& back) {
        if (back.kind != NodeKind::nkCreateIndex) return false;
        IndexDef b = indexDefOf(back);
        return b.name == def.name && b.table == def.table && b.columns == def.columns && b.kind == def.kind &&
               b.unique == def.unique;
      });
}

void buildIndex(const ExecutionContextPtr& ctx, const IndexDef& def, bool enforceUnique, bool atOpen) {
  std::string key = def.catalogKey();
  switch (def.kind) {
    case IndexKind::ikFullText: {
      if (!atOpen) {
        ctx->ftsIndexes[key] = buildFullText(def, rowsInKeyOrder(ctx, def.table));
        break;
      }
      // An open reads no row: the documents enter at the index's first use.
      FullTextIndexPtr index = newFullTextIndex();
      deferFullTextFill(index, storedDocuments(ctx, def));
      ctx->ftsIndexes[key] = index;
      break;
    }
    case IndexKind::ikHnsw: {
      if (!atOpen) {
        std::shared_ptr<vec::HNSWIndex> index =
            buildVector(vectorEntries(def, rowsInKeyOrder(ctx, def.table)));
        saveVectorFile(ctx, key, *index);
        ctx->vectorIndexes[key] = index;
        break;
      }
      // An open reads no row: the graph is made at the index's first use.
      // What a write of the index file that stopped left goes now, so that
      // an index dropped before its first use leaves nothing behind.
      if (ctx->lsm) fileOps().unlink(vectorIndexFilePath(ctx->lsm->dir(), key) + ".tmp");
      ctx->vectorIndexes[key] = newPendingVectorIndex(storedVectorFill(ctx, def));
      break;
    }
    default: {
      if (!atOpen) {
        ctx->btreeIndexes[key] = buildBTree(ctx, def, enforceUnique);
        break;
      }
      // An open reads no row: the index is filled at its first use.
      BTreeIndexPtr index = newTableIndex();
      deferIndexFill(index, storedRowEntries(ctx, def.table, def.columns));
      ctx->btreeIndexes[key] = index;
      break;
    }
  }
}

void executeCreateIndex(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  IndexDef def = indexDefOf(stmt);
  std::string text;
  try {
    text = checkedIndexEntryText(def);
    buildIndex(ctx, def, true, false);
  } catch (const VelmoraError& e) {
    out = errResult(e.what());
    return;
  }
  std::string name = def.entryName();
  auto old = ctx->indexDefs.find(name);
  if (old != ctx->indexDefs.end() && old->second.catalogKey() != def.catalogKey()) {
    // The name moves to another key: what it named before goes with it.
    bool shared = false;
    for (const auto& [n, d] : ctx->indexDefs)
      if (n != name && d.catalogKey() == old->second.catalogKey()) shared = true;
    if (!shared) removeIndexes(ctx, old->second.catalogKey());
  }
  ctx->indexDefs[name] = def;
  ctx->lsm->put(entryKey(name), text);
  out = okResult({}, {}, 0, "CREATE INDEX " + name + " on " + def.table + kindSuffix(def.kind), {});
}

void executeDropIndex(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out) {
  const std::string& name = stmt.diName();
  std::string key;
  if (auto d = ctx->indexDefs.find(name); d != ctx->indexDefs.end()) {
    key = d->second.catalogKey();
  } else if (ctx->btreeIndexes.count(name) || ctx->ftsIndexes.count(name) || ctx->vectorIndexes.count(name)) {
    key = name;
  } else {
    std::set<std::string> keys;
    for (const auto& [k, i] : ctx->btreeIndexes) keys.insert(k);
    for (const auto& [k, i] : ctx->ftsIndexes.asIs()) keys.insert(k);
    for (const auto& [k, i] : ctx->vectorIndexes.asIs()) keys.insert(k);
    std::string suffix = "." + name;
    for (const auto& k : keys) {
      if (k.size() > suffix.size() && k.compare(k.size() - suffix.size(), suffix.size(), suffix) == 0) {
        key = k;
        break;
      }
    }
  }
  if (!key.empty()) {
    removeIndexes(ctx, key);
    std::vector<std::string> gone;
    for (const auto& [n, d] : ctx->indexDefs)
      if (d.catalogKey() == key) gone.push_back(n);
    for (const auto& n : gone) {
      ctx->indexDefs.erase(n);
      ctx->lsm->del(entryKey(n));
    }
  }
  ctx->lsm->del(entryKey(name));
  out = okResult({}, {}, 0, "DROP INDEX " + name, {});
}

void dropTableIndexes(const ExecutionContextPtr& ctx, const std::string& table) {
  std::vector<std::string> gone;
  for (const auto& [n, d] : ctx->indexDefs)
    if (d.table == table) gone.push_back(n);
  for (const auto& n : gone) {
    ctx->indexDefs.erase(n);
    ctx->lsm->del(entryKey(n));
  }
  std::string prefix = table + ".";
  ctx->ftsIndexes.eraseIf([&](const std::string& key) { return key.compare(0, prefix.size(), prefix) == 0; });
  ctx->vectorIndexes.eraseIf([&](const std::string& key) {
    if (key.compare(0, prefix.size(), prefix) != 0) return false;
    dropVectorFile(ctx, key);
    return true;
  });
}

void restoreIndexes(const ExecutionContextPtr& ctx, const std::vector<std::pair<std::string, NodePtr>>& entries) {
  for (const auto& [key, stmt] : entries) {
    if (!stmt || stmt->kind != NodeKind::nkCreateIndex) continue;
    IndexDef def = indexDefOf(*stmt);
    try {
      buildIndex(ctx, def, false, true);
    } catch (const VelmoraError&) {
      continue;  // rows the index engine refuses: the entry stays for a later open
    }
    ctx->indexDefs[def.entryName()] = def;
  }
}

}  // namespace velmora
