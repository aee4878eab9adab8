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
#include "velmoradb/exec/lazy_index_map.h"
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
  // first lookup (lazy_index_map.h), as may a full-text index.
  TableIndexMap btreeIndexes{this};
  std::map<std::string, NodePtr> views;
  std::map<std::string, IndexDef> indexDefs;  // by IndexDef::entryName
  std::map<std::string, std::vector<ValueRow>> cteResults;
  FullTextIndexMap ftsIndexes{this};                                     // "<table>.<col>"
  // "<table>.<col>"; waits for its rows until its first lookup, as the
  // others do, and is then made from its index file or built.
  VectorIndexMap vectorIndexes{this};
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
