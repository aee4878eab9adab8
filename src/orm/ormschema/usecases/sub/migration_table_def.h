// Definition of the table in which the ORM records its own migrations.
#pragma once

#include <string_view>

#include "orm/ormschema/models/table.h"

namespace velmora::orm {

inline constexpr std::string_view kMigrationTableName = "_orm_migrations";

// A fresh definition of "_orm_migrations": index (increments), name (string
// 256), query (text), checksum (string 256, indexed), created_at (datetime,
// indexed), status (boolean); empty comment.
TableRef newMigrationTable();

// The program-wide definition. Empty until the program builds it at start-up,
// after the ".env" loader has run; the program resets it when its main code
// ends. Not thread-safe.
extern TableRef migrationTable;

}  // namespace velmora::orm
