// Table definitions read from CREATE TABLE statements: what the catalog keeps
// of a table, built the same way by the statement and by the restore.
#pragma once

#include "velmoradb/exec/catalog/catalog_records.h"
#include "velmoradb/query/ast.h"

namespace velmora {

// The definition a CREATE TABLE statement describes, without touching the
// context. Raises ValueError for a DEFAULT that cannot be stored as text
// (anything but a literal, a negated number literal or NULL). A column's
// repeated reference to the same target keeps an action an earlier clause
// gave (one clause names one action, so ON DELETE and ON UPDATE of one
// reference are two clauses, as the catalog entries write them).
TableDef buildTableDef(const Node& stmt);

}  // namespace velmora
