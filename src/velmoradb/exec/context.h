// The execution context every statement runs against (store, catalog, indexes,
// transaction, user, settings, counters, schema lock, host hooks) and the
// result record every statement answers with.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmoradb/ai/embed.h"
#include "velmoradb/ai/llm.h"
#include "velmoradb/core/mvcc.h"
#include "velmoradb/core/registry.h"
#include "velmoradb/core/types.h"
#include "velmoradb/exec/catalog/catalog_records.h"
#include "velmoradb/exec/graph_map.h"
#include "velmoradb/exec/rows/value_row.h"
#include "velmoradb/fts/inverted_index.h"
#include "velmoradb/graph/graph.h"
#include "velmoradb/query/ast.h"
#include "velmoradb/storage/btree.h"
#include "velmoradb/storage/lsm.h"
#include "velmoradb/vector/hnsw.h"

namespace velmora {

// The run-time row `ValueRow` (column name to value) is in value_row.h.
// The text evaluator's row: column name to text; NULL is backslash-N.
using TextRow = std::unordered_map<std::string, std::string>;

struct IRPlan;  // query planning's logical plan node
class ExecutionContext;

// The context's B+tree indexes by key ("<table>.<col>[.<col>]"), and the one
// place that decides when an index waiting for its entries is filled
// (exec/table_indexes.cpp): lookups (find, at) fill a pending index before
// handing it out, so a reader always sees every row. Walking the map (the row
// writers do) fills nothing outside a transaction: a writer's insertIndexEntry
// passes over a pending index, whose fill reads the row from the store later.
// Inside the owner's open transaction a walk fills the pending indexes first,
// since the transaction's rows reach the store only at COMMIT and their
// entries must be undoable. `peek` and `count` never fill.
// A fill reads the store: no lookup may run while the store walks its entries.
class TableIndexMap {
 public:
  using Map = std::map<std::string, BTreeIndexPtr>;
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;

  explicit TableIndexMap(const ExecutionContext* owner) : owner_(owner) {}
  TableIndexMap(const TableIndexMap& other) = default;
  // Takes the other map's indexes; the owner stays.
  TableIndexMap& operator=(const TableIndexMap& other) {
    map_ = other.map_;
    return *this;
  }

  iterator find(const std::string& key);
  const_iterator find(const std::string& key) const;
  // Raises std::out_of_range for a key the map lacks; fills like find.
  const BTreeIndexPtr& at(const std::string& key) const;
  BTreeIndexPtr peek(const std::string& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second;
  }
  size_t count(const std::string& key) const { return map_.count(key); }
  bool empty() const { return map_.empty(); }
  BTreeIndexPtr& operator[](const std::string& key) { return map_[key]; }
  size_t erase(const std::string& key) { return map_.erase(key); }

  iterator begin();
  const_iterator begin() const;
  iterator end() { return map_.end(); }
  const_iterator end() const { return map_.end(); }
  const_iterator lower_bound(const std::string& key) const { return map_.lower_bound(key); }
  // Fills every pending index now (what an open did before indexes waited).
  void fillAll() const;

 private:
  void fillForTransaction() const;

  const ExecutionContext* owner_;
  Map map_;
};

struct GraphReadings;  // what restricted users may read of each graph (operators/graph_view.h)

// Passed to the host's change hook once per row a row statement reports.
struct ChangeEvent {
  std::string table;
  uint8_t kind = 0;  // 0 insert, 1 update, 2 delete
  std::string key;   // the row key without the table prefix; empty for inserts
  std::string value;  // always empty
};
using ChangeHook = std::function<void(const ChangeEvent&)>;

// The answer of every statement; a plain value owned by the caller.
struct ExecResult {
  bool success = true;
  std::vector<std::string> columns;
  std::vector<ValueRow> rows;
  int64_t affectedRows = 0;
  std::string message;
  // Row writes made outside a transaction (and by COMMIT): full row key and
  // row text; a deleted key with an empty value. Catalog writes never appear.
  std::vector<KeyValue> writes;
};

ExecResult okResult(std::vector<ValueRow> rows, std::vector<std::string> columns, int64_t affectedRows,
                    std::string message, std::vector<KeyValue> writes);
ExecResult errResult(std::string message);

// Deepest nesting of statement runs (trigger bodies, WITH bodies, nested
// statements) before a statement fails instead of exhausting the stack.
inline constexpr int kMaxStatementDepth = 32;

// The per-database context, shared by reference (newExecutionContext).
// Lifetime: as long as its holders; the store and registry outlive it while
// others hold them. Thread safety: one lock, `schemaLock` (re-entrant for its
// holder), held by executeQuery around schema statements and around counter
// updates; the catalog maps are written only under it. A context runs one
// statement at a time; callers must not run two statements on it at once.
class ExecutionContext : public std::enable_shared_from_this<ExecutionContext> {
 public:
  LSMTreePtr lsm;
  std::map<std::string, TableDef> tables;
  // "<table>.<col>[.<col>]"; an index may wait for its entries until its
  // first lookup (table_indexes.h).
  TableIndexMap btreeIndexes{this};
  std::map<std::string, NodePtr> views;
  std::map<std::string, IndexDef> indexDefs;  // by IndexDef::entryName
  std::map<std::string, std::vector<ValueRow>> cteResults;
  std::map<std::string, std::shared_ptr<fts::InvertedIndex>> ftsIndexes;  // "<table>.<col>"
  std::map<std::string, std::shared_ptr<vec::HNSWIndex>> vectorIndexes;   // "<table>.<col>"
  GraphMap graphs;  // built from their mirror tables at first use (graph_map.h)
  ai::EmbeddingClientRef embedder;
  ai::LLMClientRef llm;
  std::shared_ptr<TxnManager> txnManager;
  std::shared_ptr<Transaction> currentTxn;
  ChangeHook onChange;
  std::map<std::string, User> users;
  std::map<std::string, std::vector<Policy>> policies;
  std::string currentUser;
  std::string currentRole;
  std::map<std::string, std::string> settings;
  std::map<std::string, int64_t> autoIncCounters;  // "<table>.<col>" -> next number
  std::map<std::string, int64_t> sequences;
  std::shared_ptr<std::recursive_mutex> schemaLock;
  TextRow outerRow;
  std::shared_ptr<IRPlan> outerPlan;
  std::string currentDatabase = "default";
  // Held weakly: the registry holds the contexts of its databases, so a strong
  // link back would keep both (and every store) alive after the host let go.
  std::weak_ptr<DatabaseRegistry> registry;
  // Set once USE DATABASE has counted this context as a connection of
  // `currentDatabase`; the connection is given back when the context ends.
  bool enteredDatabase = false;

  // Catalog bookkeeping: the number of each table's catalog entry
  // ("_schema:migrations:<n>"), learnt from CREATE TABLE and the restore.
  std::map<std::string, int64_t> tableEntryNumbers;
  // Nesting depth of statement runs through executeQueryImpl (bounded by
  // kMaxStatementDepth).
  int statementDepth = 0;
  // Counts statement runs; state that expression evaluation derives from the
  // stored data (subquery results, full-text hit sets) is valid for one value.
  uint64_t runSerial = 0;
  // How to take back the index changes made for rows of the open
  // transaction, oldest first (write/txn_view.h).
  std::vector<std::function<void()>> indexUndo;
  // The B+tree entries of rows the open transaction deleted or filed under
  // another key. The indexes are shared with the other contexts of the
  // database, whose rows these still are, so the entries stay until COMMIT
  // takes them out (write/txn_view.h).
  struct IndexEntryRemoval {
    BTreeIndexPtr index;
    std::string key;
    RowRef ref;
  };
  std::vector<IndexEntryRemoval> indexRemovals;
  // Set while a generated statement is checked (exec/eval/guarded_run.h):
  // what would write, change the schema, advance a counter or reach an
  // endpoint is refused, and stored rows read as absent. The first refusal's
  // message is kept for the check's answer.
  bool guarded = false;
  std::string guardRefusal;
  // The readable node sets worked out for graph reads under policies, kept
  // from statement to statement while nothing they depend on changed.
  std::shared_ptr<GraphReadings> graphReadings;

  ExecutionContext() = default;
  ExecutionContext(const ExecutionContext&) = delete;
  ExecutionContext& operator=(const ExecutionContext&) = delete;
  ~ExecutionContext();
};

using ExecutionContextPtr = std::shared_ptr<ExecutionContext>;

// A new context over the store (and registry, may be null) whose catalog is
// restored from the store's catalog entries. Restore errors reach the caller.
ExecutionContextPtr newExecutionContext(LSMTreePtr lsm, std::shared_ptr<DatabaseRegistry> registry = nullptr);

}  // namespace velmora
