// Row insertion and the upkeep of everything derived from a table's rows.
#include "velmoradb/exec/write/row_insert.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "velmoradb/ai/embed.h"
#include "velmoradb/exec/eval/guarded_run.h"
#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/catalog/fts_index_shape.h"
#include "velmoradb/exec/catalog/plan_catalog.h"
#include "velmoradb/exec/write/privileges.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/rows/vector_text.h"
#include "velmoradb/exec/operators/fts_entries.h"
#include "velmoradb/exec/operators/index_entries.h"
#include "velmoradb/exec/write/row_ids.h"
#include "velmoradb/exec/write/txn_view.h"
#include "velmoradb/graph/graph.h"
#include "velmoradb/storage/memtable.h"

namespace velmora {

namespace {

bool startsWithTable(std::string_view name, std::string_view table) {
  return name.size() > table.size() && name.compare(0, table.size(), table) == 0 &&
         name[table.size()] == '.';
}

// One row on its way into the table.
struct RowWrite {
  const TextValues& values;
  std::string key;     // full row key
  std::string text;    // row text
  int64_t rowId = -1;  // hidden row number of a table without a primary key
};

// The row's columns and values as a vector index files them with its vector.
vec::VectorMetadata vectorMetadata(const std::vector<std::string>& columns,
                                   const TextValues& values, const std::string& key) {
  ValueRow map;
  size_t n = std::min(columns.size(), values.size());
  for (size_t i = 0; i < n; ++i) setText(map, columns[i], values[i]);
  vec::VectorMetadata meta;
  meta["key"] = key;
  for (const auto& [name, value] : map) {
    if (name.empty() || name == "$key" || name == "$value") continue;
    meta[name] = valueToString(value);
  }
  return meta;
}

void updateBTreeIndexes(const ExecutionContextPtr& ctx, const TableIndexes& indexes,
                        std::string_view table, const std::vector<std::string>& columns,
                        const TextValues& values, const std::string& key) {
  const bool undoable = openTransaction(*ctx) != nullptr;
  for (const auto& [name, index] : indexes.btree) {
    std::string ikey = indexKeyForRow(name, table, columns, values);
    // The entry names the row by its key; readers fetch the row from the
    // store, so the index keeps no second copy of the row text.
    RowRef ref = newRowRef(key, {});
    insertIndexEntry(index, ikey, ref);
    if (undoable) noteIndexUndo(ctx, [index = index, ikey, ref] { index->remove(ikey, ref); });
  }
}

void updateFullTextIndexes(const ExecutionContextPtr& ctx, const TableIndexes& indexes,
                           const std::vector<std::string>& columns, const TextValues& values,
                           const std::string& key, uint64_t docId) {
  for (const auto& [index, indexColumns] : indexes.fullText) {
    // An index over several columns holds one addition per column.
    FullTextDocument doc{static_cast<int64_t>(docId), key, {}};
    for (const std::string& column : indexColumns) {
      std::string value = getValue(values, columns, column);
      if (!value.empty()) doc.texts.push_back(std::move(value));
    }
    if (doc.texts.empty()) continue;
    setDocumentTexts(index, doc);
    noteIndexUndo(ctx, [index = index, id = doc.id] { removeDocumentTexts(index, id); });
  }
}

void updateVectorIndexes(const TableIndexes& indexes, const std::vector<std::string>& columns,
                         const TextValues& values, const std::string& key, uint64_t docId) {
  for (const auto& [column, index] : indexes.vectors) {
    std::vector<float> vec = parseVectorString(getValue(values, columns, column));
    if (vec.empty()) continue;
    index->insert(docId, vec, vectorMetadata(columns, values, key));
  }
}

void indexRow(const ExecutionContextPtr& ctx, const TableIndexes& indexes, std::string_view table,
              const std::vector<std::string>& columns, const TextValues& values,
              const std::string& key, uint64_t docId) {
  updateBTreeIndexes(ctx, indexes, table, columns, values, key);
  updateFullTextIndexes(ctx, indexes, columns, values, key, docId);
  updateVectorIndexes(indexes, columns, values, key, docId);
}

// The first listed column named exactly "text", "content" or "body" that has
// a value in the row: the text an empty vector column is embedded from.
std::string embeddingSource(const std::vector<std::string>& columns, const TextValues& values) {
  size_t n = std::min(columns.size(), values.size());
  for (size_t i = 0; i < n; ++i) {
    const std::string& c = columns[i];
    if (c == "text" || c == "content" || c == "body") return values[i];
  }
  return "";
}

void embedEmptyVectors(const ExecutionContextPtr& ctx, std::string_view table, const TableDef& def,
                       const std::vector<std::string>& columns, const RowWrite& row, uint64_t docId,
                       std::vector<KeyValue>& writes) {
  if (!ctx->embedder || !ctx->embedder->enabled) return;
  for (const auto& [name, index] : ctx->vectorIndexes.asIs()) {
    // A waiting index is filled before the row joins it; one whose fill
    // failed is left out, as an open that could not build it left it out.
    if (!index || !startsWithTable(name, table) ||
        ctx->vectorIndexes.find(name) == ctx->vectorIndexes.end())
      continue;
    std::string_view column = std::string_view(name).substr(table.size() + 1);
    std::string value = getValue(row.values, columns, column);
    if (value != "" && value != "null" && value != "[]") continue;
    std::string source = embeddingSource(columns, row.values);
    if (source.empty()) continue;
    std::vector<float> vec = ai::embed(ctx->embedder, source);
    if (vec.empty()) continue;
    std::string vecText = ai::vectorToJson(vec);

    // The row again, from the statement's values, with the vector text in
    // the vector column; the key stays the one already written.
    TextValues values = row.values;
    int64_t pos = findValueIndex(values, columns, column);
    if (pos >= 0) values[size_t(pos)] = vecText;
    writeRowEntry(ctx, row.key, encodeRow(def, columns, values, row.rowId).text, writes, false);

    vec::VectorMetadata meta = vectorMetadata(columns, row.values, row.key);
    meta[std::string(column)] = vecText;
    index->insert(docId, vec, meta);
  }
}

// Values of the columns named exactly `name` that have a value: the first or last one.
bool namedValue(const std::vector<std::string>& columns, const TextValues& values,
                std::string_view name, bool last, std::string& out) {
  bool found = false;
  size_t n = std::min(columns.size(), values.size());
  for (size_t i = 0; i < n; ++i) {
    if (columns[i] != name) continue;
    out = values[i];
    found = true;
    if (!last) break;
  }
  return found;
}

graph::NodeId parseGraphId(const std::string& text) {
  auto id = graph::parseNodeId(text);
  if (!id) throw ValueError("invalid unsigned integer: " + text);
  return *id;
}

// One mirror-table row as the graph takes it.
struct GraphRow {
  GraphRowKind kind = GraphRowKind::node;
  graph::NodeId id{}, to{};  // a node's id, or an edge's source and destination
  std::string label;
  graph::PropertyMap props;
  double weight = 1.0;
};

// The graph's reading of a row: nothing for a row without an id or an end;
// an id text that is no unsigned number raises ValueError.
std::optional<GraphRow> graphRowOf(GraphRowKind kind, const std::vector<std::string>& columns,
                                   const TextValues& values) {
  GraphRow row;
  row.kind = kind;
  const size_t n = std::min(columns.size(), values.size());
  if (kind == GraphRowKind::node) {
    std::string idText;
    namedValue(columns, values, "id", false, idText);
    if (idText.empty()) return std::nullopt;
    row.id = parseGraphId(idText);
    namedValue(columns, values, "node_label", true, row.label);
    for (size_t i = 0; i < n; ++i) {
      const std::string& c = columns[i];
      if (c != "id" && c != "node_label" && c != "properties") row.props[c] = values[i];
    }
    return row;
  }
  std::string source, dest;
  namedValue(columns, values, "source_id", true, source);
  namedValue(columns, values, "dest_id", true, dest);
  namedValue(columns, values, "edge_label", true, row.label);
  for (size_t i = 0; i < n; ++i) {
    double w = 0;
    if (columns[i] == "weight" && parseNumberText(values[i], w)) row.weight = w;
  }
  if (source.empty() || dest.empty()) return std::nullopt;
  row.id = parseGraphId(source);
  row.to = parseGraphId(dest);
  return row;
}

bool holdsEdge(graph::Graph& g, const GraphRow& edge) {
  std::lock_guard<std::mutex> hold(g.lock());
  const auto* out = g.outAdj(edge.id);
  if (!out) return false;
  for (const graph::AdjEntry& e : *out)
    if (e.neighbor == edge.to && e.label == edge.label) return true;
  return false;
}

// Adds the row to the graph; with `unlessHeld`, an edge the graph already
// holds (one edge per source, destination and label, as the table keys
// them) is not added again.
void addGraphRow(graph::Graph& g, const GraphRow& row, bool unlessHeld) {
  try {
    if (row.kind == GraphRowKind::node) {
      graph::addNodeWithId(g, row.id, row.label, row.props);
    } else if (!unlessHeld || !holdsEdge(g, row)) {
      graph::addEdgeWithId(g, row.id, row.to, row.label, row.weight);
    }
  } catch (const std::exception&) {
    // A repeated node id or an edge whose end node is missing leaves the
    // stored row as it is, out of the graph.
  }
}

// The graph a statement's rows of one table feed, if the table is one of its
// mirror tables.
struct GraphFeed {
  std::string name;
  GraphRowKind kind = GraphRowKind::node;
  // Whether the graph waited for its fill when the statement began: a fill
  // run since (by a reader in another context) may have read some of the
  // statement's rows already.
  bool wasPending = false;
};

GraphFeed graphFedBy(const ExecutionContextPtr& ctx, std::string_view table) {
  GraphFeed feed;
  feed.name = ctx->graphs.mirrorGraph(table);
  if (feed.name.empty()) return feed;
  feed.kind = table == feed.name + "_nodes" ? GraphRowKind::node : GraphRowKind::edge;
  feed.wasPending = ctx->graphs.pending(feed.name);
  return feed;
}

void feedGraphs(const ExecutionContextPtr& ctx, const GraphFeed& feed, const std::string& rowKey,
                const std::vector<std::string>& columns, const TextValues& values) {
  if (feed.name.empty()) return;
  std::optional<GraphRow> row = graphRowOf(feed.kind, columns, values);
  if (!row) return;
  ctx->graphs.enter(feed.name, rowKey, [row = std::move(*row), unlessHeld = feed.wasPending](graph::Graph& g) {
    addGraphRow(g, row, unlessHeld);
  });
}

// A statement's rows go to the store in batches of about this many bytes:
// one log record per batch rather than one per row.
constexpr int64_t kStoreBatchBytes = int64_t(1) << 20;

// Whether the rows of one statement may reach the store in batches: outside
// any transaction, with no WITH CHECK policy to judge a row (it could read
// rows written just before it), and with nothing per row that can fail once
// the rows are stored (graph mirror tables, vector indexes, embeddings), so
// that a batch is stored and indexed whole or, when the store refuses it,
// not at all.
bool storesInBatches(const ExecutionContextPtr& ctx, std::string_view table) {
  if (!ctx->lsm || ctx->currentTxn) return false;
  if (!ctx->currentUser.empty() && !ctx->policies.empty()) return false;
  for (const auto& [name, index] : ctx->vectorIndexes.asIs()) {
    if (index && startsWithTable(name, table)) return false;
  }
  return ctx->graphs.mirrorGraph(table).empty();
}

// Rows held back until they reach the store together. The batches of one
// statement are one store group (the statement dispatcher opens it): a crash
// keeps all of them or none; a store error keeps the batches before it.
class StoreBatch {
 public:
  StoreBatch(const ExecutionContextPtr& ctx, const TableIndexes& indexes, std::string_view table,
             const std::vector<std::string>& columns)
      : ctx_(ctx),
        indexes_(indexes),
        table_(table),
        columns_(columns),
        limit_(std::min(kStoreBatchBytes, ctx->lsm->memtableMaxSize() / 4)) {}

  void add(RowWrite&& row, std::vector<KeyValue>& writes) {
    const int64_t size = accountedSize(row.key.size(), row.text.size());
    if (size > limit_) {
      // A row too large for a batch goes alone, through the store's own
      // size check (which refuses one beyond the memtable budget).
      flush(writes);
      writeRowEntry(ctx_, row.key, row.text, writes, true);
      indexRow(ctx_, indexes_, table_, columns_, row.values, row.key, rowDocId(row.key));
      return;
    }
    if (bytes_ + size > limit_) flush(writes);
    bytes_ += size;
    // The pairs are kept in the form the store takes, so they reach it and
    // then the statement's reported writes without being copied.
    ops_.emplace_back(std::move(row.key), std::move(row.text));
    values_.push_back(&row.values);
  }

  void flush(std::vector<KeyValue>& writes) {
    if (ops_.empty()) return;
    refuseWhenGuarded(ctx_, "A row write");
    ctx_->lsm->writeBatch(ops_);
    for (size_t i = 0; i < ops_.size(); ++i) {
      auto& [key, text] = ops_[i];
      indexRow(ctx_, indexes_, table_, columns_, *values_[i], key, rowDocId(key));
      writes.emplace_back(std::move(key), std::move(*text));
    }
    ops_.clear();
    values_.clear();
    bytes_ = 0;
  }

 private:
  const ExecutionContextPtr& ctx_;
  const TableIndexes& indexes_;
  std::string_view table_;
  const std::vector<std::string>& columns_;
  const int64_t limit_;
  int64_t bytes_ = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> ops_;
  std::vector<const TextValues*> values_;
};

}  // namespace

void feedGraph(graph::Graph& g, GraphRowKind kind, const std::vector<std::string>& columns,
               const TextValues& values) {
  if (std::optional<GraphRow> row = graphRowOf(kind, columns, values)) addGraphRow(g, *row, false);
}

TableIndexes tableIndexes(const ExecutionContext& ctx, std::string_view table) {
  TableIndexes out;
  for (const auto& [name, index] : ctx.btreeIndexes)
    if (index && startsWithTable(name, table)) out.btree.emplace_back(name, index);
  for (const auto& [name, index] : ctx.ftsIndexes) {
    if (!index || !startsWithTable(name, table)) continue;
    FtsIndexShape shape = ftsIndexShape(ctx, name);
    if (shape.table == table) out.fullText.emplace_back(index, std::move(shape.columns));
  }
  // A waiting vector index is filled here, before the writer changes it, so
  // that it keeps no changes of its own.
  for (const auto& [name, pending] : ctx.vectorIndexes.asIs()) {
    if (!pending || !startsWithTable(name, table)) continue;
    auto filled = ctx.vectorIndexes.find(name);
    if (filled != ctx.vectorIndexes.end())
      out.vectors.emplace_back(name.substr(table.size() + 1), filled->second);
  }
  return out;
}

void indexWrittenRow(const ExecutionContextPtr& ctx, const TableIndexes& indexes,
                     std::string_view table, const std::vector<std::string>& columns,
                     const TextValues& values, const std::string& key) {
  indexRow(ctx, indexes, table, columns, values, key, rowDocId(key));
}

std::string insertRefusal(const ExecutionContextPtr& ctx, std::string_view table,
                          const std::vector<std::string>& columns, const std::vector<TextValues>& rows) {
  std::string refusal = privilegeRefusal(ctx, table, "INSERT");
  if (!refusal.empty()) return refusal;
  // Without a current user or a policy on the table every row passes; the
  // rows are not built for nothing.
  auto policies = ctx->policies.find(std::string(table));
  if (ctx->currentUser.empty() || policies == ctx->policies.end() || policies->second.empty())
    return "";
  for (const TextValues& values : rows) {
    ValueRow row;
    size_t n = std::min(columns.size(), values.size());
    for (size_t i = 0; i < n; ++i) setText(row, columns[i], values[i]);
    if (!checkInsertPolicy(ctx, table, row)) return rowPolicyRefusal(table);
  }
  return "";
}

std::vector<KeyValue> encodeKeyedRows(const TableDef& def, std::string_view table,
                                      const std::vector<std::string>& columns,
                                      const std::vector<TextValues>& rows) {
  std::vector<KeyValue> out;
  if (def.primaryKey.empty()) return out;
  out.reserve(rows.size());
  for (const TextValues& values : rows) {
    EncodedRow enc = encodeRow(def, columns, values);
    out.emplace_back(fullRowKey(table, enc.keyPart), std::move(enc.text));
  }
  return out;
}

int64_t execInsert(const ExecutionContextPtr& ctx, std::string_view table,
                   const std::vector<std::string>& columns, std::vector<KeyValue>& writes,
                   const std::vector<TextValues>& rows, std::vector<KeyValue>* encoded) {
  // Every row is judged before the first is written, so a refusal leaves
  // nothing of the statement behind.
  std::string refusal = insertRefusal(ctx, table, columns, rows);
  if (!refusal.empty()) throw WriteRefusedError(refusal);
  const TableDef def = getTableDef(ctx, std::string(table));
  const TableIndexes indexes = tableIndexes(*ctx, table);
  const GraphFeed graphFeed = graphFedBy(ctx, table);
  std::optional<StoreBatch> batch;
  if (storesInBatches(ctx, table)) batch.emplace(ctx, indexes, table, columns);
  const bool preEncoded = encoded && !def.primaryKey.empty() && encoded->size() == rows.size();
  int64_t count = 0;
  // Rows of a declared table without a primary key take hidden row numbers;
  // a table the catalog does not hold keeps keying rows by the first column.
  const bool numbered = def.primaryKey.empty() && ctx->tables.count(def.name);
  int64_t nextRowId = numbered ? reserveRowIds(ctx, def.name, rows.size()) : -1;
  for (size_t r = 0; r < rows.size(); ++r) {
    const TextValues& values = rows[r];
    const int64_t rowId = nextRowId >= 0 ? nextRowId++ : -1;
    RowWrite row{values, {}, {}, rowId};
    if (preEncoded) {
      row.key = std::move((*encoded)[r].first);
      row.text = std::move((*encoded)[r].second);
    } else {
      EncodedRow enc = encodeRow(def, columns, values, rowId);
      row.key = fullRowKey(table, enc.keyPart);
      row.text = std::move(enc.text);
    }
    if (batch) {
      batch->add(std::move(row), writes);
      ++count;
      continue;
    }
    writeRowEntry(ctx, row.key, row.text, writes, true);
    const uint64_t docId = rowDocId(row.key);
    indexRow(ctx, indexes, table, columns, values, row.key, docId);
    embedEmptyVectors(ctx, table, def, columns, row, docId, writes);
    feedGraphs(ctx, graphFeed, row.key, columns, values);
    ++count;
  }
  if (batch) batch->flush(writes);
  return count;
}

}  // namespace velmora
