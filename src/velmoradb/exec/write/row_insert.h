// Row insertion: writes the value rows of one INSERT (or one MERGE insert
// branch) into a table and keeps its B+tree, full-text and vector indexes,
// automatic embeddings and graph mirror tables in step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmoradb/core/errors.h"
#include "velmoradb/exec/context.h"
#include "velmoradb/exec/rows/row_format.h"
#include "velmoradb/graph/graph.h"

namespace velmora {

// Raised by a row writer when a row write is refused: by the transaction
// manager (write conflict, deadlock, or the transaction is no longer
// active), or because the current user may not make it. The statement fails,
// and the refused row is neither indexed nor counted.
class WriteRefusedError : public ValueError {
 public:
  using ValueError::ValueError;
};

// Whether the current user may insert these rows: the empty text, else the
// refusal of a missing INSERT privilege or of the first row that fails a
// WITH CHECK policy (rowPolicyRefusal). Errors of the policy evaluation
// propagate.
std::string insertRefusal(const ExecutionContextPtr& ctx, std::string_view table,
                          const std::vector<std::string>& columns, const std::vector<TextValues>& rows);

// Writes `rows` (texts by position of `columns`, NULL as the NULL marker)
// into `table` and returns the number of rows written. When insertRefusal
// refuses the rows, nothing is written and WriteRefusedError carries its
// message. Each row goes into the
// open transaction when one is active, else into the store, in which case
// (row key, row text) is appended to `writes`. Applies no defaults and no
// constraint checks. Errors of the store, the policy evaluation, the index
// inserts and of graph ids propagate (WriteRefusedError for a refused
// transaction write); rows written before stay written. Outside a
// transaction, when no row can be refused after it is stored (no WITH CHECK
// policy, vector index or graph mirror table), the rows reach the store in
// batches of about a megabyte, one log record each: a store error keeps
// whole batches, never part of one. Across a crash a statement outside a
// transaction keeps all its rows or none, as its writes form one store group.
// `encoded`, when it holds one entry per row, gives each row's full key and
// text as encodeRow makes them for a table with a primary key (as
// encodeKeyedRows does); they are moved out and used instead of encoding the
// rows again.
int64_t execInsert(const ExecutionContextPtr& ctx, std::string_view table,
                   const std::vector<std::string>& columns, std::vector<KeyValue>& writes,
                   const std::vector<TextValues>& rows, std::vector<KeyValue>* encoded = nullptr);

// The full row key and row text of every row of a table with a primary key,
// as execInsert would store them; nothing for a table without one (its rows
// take hidden row numbers only when written).
std::vector<KeyValue> encodeKeyedRows(const TableDef& def, std::string_view table,
                                      const std::vector<std::string>& columns,
                                      const std::vector<TextValues>& rows);

// Adds one mirror-table row to a graph: a nodes row by its "id", "node_label"
// and other columns as properties; an edges row by "source_id", "dest_id",
// "edge_label" and "weight" (1.0 when absent). A row the graph cannot take
// (a repeated node id, an edge with a missing end) is left out; an id text
// that is no unsigned number raises ValueError.
enum class GraphRowKind { node, edge };
void feedGraph(graph::Graph& g, GraphRowKind kind, const std::vector<std::string>& columns,
               const TextValues& values);

// The indexes of one table, gathered once for all the rows a statement
// writes instead of once per row: B+tree indexes by name, full-text indexes
// with their columns, vector indexes with their column. Holds the index
// objects, so they stay alive if the catalog changes meanwhile.
struct TableIndexes {
  std::vector<std::pair<std::string, BTreeIndexPtr>> btree;
  std::vector<std::pair<std::shared_ptr<fts::InvertedIndex>, std::vector<std::string>>> fullText;
  std::vector<std::pair<std::string, std::shared_ptr<vec::HNSWIndex>>> vectors;
  bool empty() const { return btree.empty() && fullText.empty() && vectors.empty(); }
};
TableIndexes tableIndexes(const ExecutionContext& ctx, std::string_view table);

// Enters a row of `table` just written under `key` (its columns and values
// as `columns`/`values`) into the table's indexes `indexes`, as execInsert
// does; inside a transaction the entries are noted for ROLLBACK.
void indexWrittenRow(const ExecutionContextPtr& ctx, const TableIndexes& indexes,
                     std::string_view table, const std::vector<std::string>& columns,
                     const TextValues& values, const std::string& key);

}  // namespace velmora
