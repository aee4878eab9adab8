// CREATE VIEW, DROP VIEW, CREATE TRIGGER and DROP TRIGGER: views and triggers
// in the context's catalog and their catalog entries.
#pragma once

#include "velmoradb/exec/context.h"

namespace velmora {

// Stores the view's query (replacing a view of that name) and its entry; a
// query or name the catalog text cannot carry is refused before anything
// changes.
void executeCreateView(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
void executeDropView(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
// Appends the trigger to its table's list and writes its entry; a table the
// catalog does not hold is refused.
void executeCreateTrigger(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);
// Removes every trigger of the name from the first table (in name order)
// that has one, with its entry; a name no table has changes nothing.
void executeDropTrigger(const ExecutionContextPtr& ctx, const Node& stmt, ExecResult& out);

}  // namespace velmora
