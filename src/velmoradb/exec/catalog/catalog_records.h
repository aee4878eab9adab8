// Catalog records of an execution context: table definitions with their
// columns, foreign keys, CHECK constraints and triggers, users and row-level
// security policies, and the salted password-hash text of users.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velmoradb/query/ast.h"

namespace velmora {

// One column. The table statements match names exactly (case-sensitive).
struct ColumnDef {
  std::string name;
  std::string type;  // as the parser gives it (upper case, size in parentheses); may be empty
  bool isPrimaryKey = false;
  bool notNull = false;
  bool unique = false;           // enforced through the column's B+tree index
  std::string default_;          // DEFAULT value as text; empty means no default
  std::string refTable;          // referenced table; empty when none
  std::string refColumn;         // referenced column (always one)
  std::string onDelete;          // "CASCADE", "SET NULL", "RESTRICT" or empty (acts as RESTRICT)
  std::string onUpdate;
  bool autoIncrement = false;
};

// A table-level FOREIGN KEY constraint; it does not record which of the
// table's columns it constrains (the columns carry their own references).
struct ForeignKeyDef {
  std::string refTable;
  std::string refColumn;  // the first referenced column, or empty
  std::string onDelete;
  std::string onUpdate;
};

// A CHECK constraint: "check_<n>" for table-level ones (n = checks before it),
// "check_<column>" for column-level ones.
struct CheckDef {
  std::string name;
  NodePtr expr;
};

// One trigger of a table. `action` is an nkStringLit node whose strVal is the
// statement text run when the trigger fires; shared with its CREATE statement.
struct TriggerDef {
  std::string name;
  std::string timing;  // "before", "after" or "instead of"
  std::string event;   // "insert", "update" or "delete", lower case
  NodePtr action;
};

// One table's definition; a value record copied in and out of the context's
// `tables` map. A statement works on a copy and stores it back whole.
struct TableDef {
  std::string name;
  std::vector<ColumnDef> columns;     // declaration order; ALTER TABLE appends
  std::vector<std::string> primaryKey;  // key order: forms the row key
  std::vector<ForeignKeyDef> foreignKeys;
  std::vector<CheckDef> checks;       // table-level first, then column-level in column order
  std::vector<TriggerDef> triggers;   // creation order
  // Table-level UNIQUE constraints over several columns, each enforced
  // through the composite B+tree index "<table>.<c1>.<c2>...".
  std::vector<std::vector<std::string>> uniqueKeys;

  // The column named exactly `name`, or nullptr.
  const ColumnDef* findColumn(std::string_view name) const;
};

// An index made by CREATE INDEX, kept so that it can be dropped by the name
// it was given and re-created when the database opens again.
struct IndexDef {
  std::string name;  // as given; empty when the statement named none
  std::string table;
  std::vector<std::string> columns;
  IndexKind kind = IndexKind::ikBTree;
  bool unique = false;

  // "<table>.<c1>[.<c2>...]", the key of the index in the context's maps.
  std::string catalogKey() const;
  // The name it is known by: the given name, else the catalog key.
  std::string entryName() const { return name.empty() ? catalogKey() : name; }
};

struct User {
  std::string name;
  std::string passwordHash;  // password-hash text; the password itself is never kept
  bool superuser = false;
  std::vector<std::string> roles;  // never filled
};

// One row-level security policy.
struct Policy {
  std::string name;
  std::string table;
  std::string command;  // "ALL", "SELECT", "INSERT", "UPDATE" or "DELETE"
  NodePtr using_;       // condition a stored row must satisfy; may be absent
  NodePtr withCheck;    // condition a new row must satisfy; may be absent
};

// Salted PBKDF2-HMAC-SHA-256 of the password's bytes in the four-field text
// "<scheme>$<iterations>$<32 hex digits of salt>$<64 hex digits of key>",
// with a fresh salt from the operating system's secure random source.
std::string derivePasswordHash(std::string_view password);
// True when the text has the four-field form of derivePasswordHash.
bool isPasswordHashText(std::string_view text);

}  // namespace velmora
