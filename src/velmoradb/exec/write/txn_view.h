// The open transaction's writes: the index changes it made (undone by
// ROLLBACK), and the routing of row writes and deletions into the write set
// or the store. Its reads are in rows/entry_reads.h.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velmoradb/exec/context.h"
#include "velmoradb/exec/rows/entry_reads.h"

namespace velmora {

// Records how to take back an index change made for a row of the open
// transaction; does nothing outside a transaction.
void noteIndexUndo(const ExecutionContextPtr& ctx, std::function<void()> undo);
// Takes back the recorded index changes, newest first, and forgets them,
// with the entry removals that waited for COMMIT.
void undoIndexChanges(ExecutionContext& ctx);
// Forgets the recorded index changes and takes out the entries whose
// removal waited (the transaction committed).
void keepIndexChanges(ExecutionContext& ctx);

// Takes the entry `ref` under `key` out of a B+tree index: at once outside a
// transaction, at COMMIT inside one. Other contexts share the index and
// still read the row until the transaction commits.
void removeIndexEntry(const ExecutionContextPtr& ctx, const BTreeIndexPtr& index,
                      const std::string& key, const RowRef& ref);
// The entries under `key` that stand for rows of this context: those whose
// removal waits for the open transaction's COMMIT are left out.
std::vector<RowRef> liveIndexEntries(const ExecutionContext& ctx, const BTreeIndexPtr& index,
                                     const std::string& key);

// Writes a row entry by its road: into the open transaction, else into the
// store (then reporting (key, text) when `report`). A write the transaction
// manager refuses raises WriteRefusedError naming the reason.
void writeRowEntry(const ExecutionContextPtr& ctx, const std::string& key, const std::string& text,
                   std::vector<KeyValue>& writes, bool report);
// Deletes a row entry the same way; the reported pair has an empty value.
void deleteRowEntry(const ExecutionContextPtr& ctx, const std::string& key,
                    std::vector<KeyValue>& writes, bool report);

}  // namespace velmora
